#include "stream/paced_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>

#include "parent/child_process.h"
#include "parent/h264_decoder.h"
#include "parent/message_splitter.h"
#include "platform/sim/frame_code.h"
#include "stream/frames_file.h"
#include "stream/table.h"

namespace stream_bench {

using Clock = std::chrono::steady_clock;
using iphone_screen::MessageType;
using parent::code;

std::string program() { return parent::besideThisProgram("../iphone-screen-sim"); }
std::string deviceProgram() { return parent::besideThisProgram("../iphone-screen"); }

Paced paced(const std::string& file, int width, int height, double seconds, double screenshotEvery,
            bool device) {
  const long replayed = framesIn(file, width, height);
  const std::string log = "/dev/shm/iphone-screen-handoff-" + std::to_string(::getpid());
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::map<std::string, std::string> environment{
      {"IPHONE_SCREEN_SIM_SCENARIO",
       "replay=" + file + " sizes=" + size + " fps=60 handoffLog=" + log}};
  if (device) {
#ifdef GST_TEST_PLUGINS
    environment = {{"GST_PLUGIN_SYSTEM_PATH_1_0", GST_TEST_SYSTEM_PLUGINS},
                   {"GST_PLUGIN_PATH_1_0", GST_TEST_PLUGINS},
                   {"GST_REGISTRY_1_0", GST_TEST_REGISTRY},
                   {"IPHONE_SCREEN_TEST_DEVICES",
                    "name=iPhone size=" + size + " fps=60 replay=" + file + " handoffLog=" + log}};
#endif
  }
  parent::ChildProcess child(device ? deviceProgram() : program(), {}, environment);
  parent::MessageSplitter splitter;
  Paced result;
  std::vector<std::int64_t> arrivals;
  std::vector<std::string> samples;
  std::string configuration;
  std::vector<std::int64_t> asked;
  std::int64_t first = 0;
  const auto start = Clock::now();
  auto nextShot = start + std::chrono::milliseconds(1000);
  int shot = 0;
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    const auto bytes = child.takeOutput(std::chrono::milliseconds(2));
    if (!bytes) break;
    const std::int64_t now = nanosecondsNow();
    splitter.add(*bytes);
    while (auto message = splitter.next()) {
      if (message->type == code(MessageType::configuration) && configuration.empty())
        configuration = message->payload;
      if (message->type == code(MessageType::keyFrame) ||
          message->type == code(MessageType::deltaFrame)) {
        if (first == 0) first = now;
        arrivals.push_back(now);
        samples.push_back(message->payload);
        result.bitsPerSecond[static_cast<long>((now - first) / 1'000'000'000)] +=
            static_cast<double>(message->payload.size()) * 8;
      } else if (message->type == code(MessageType::png) && !asked.empty()) {
        result.screenshotAnswers.push_back(static_cast<double>(now - asked.front()) / 1e6);
        asked.erase(asked.begin());
      }
    }
    if (screenshotEvery > 0 && Clock::now() >= nextShot) {
      asked.push_back(nanosecondsNow());
      child.writeInput("png /dev/shm/iphone-screen-bench-" + std::to_string(::getpid()) + "-" +
                       std::to_string(shot++ % 2) + ".png\n");
      nextShot += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(screenshotEvery));
    }
  }
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  result.maxResidentKilobytes = finished.maxResidentKilobytes;
  result.cpuSeconds = finished.cpuSeconds;

  // Frame numbers that reached the program, and when.
  std::vector<std::pair<long, std::int64_t>> handed;
  std::ifstream lines(log);
  long number;
  std::int64_t when;
  while (lines >> number >> when) handed.emplace_back(number, when);
  std::remove(log.c_str());
  for (int i = 0; i < 2; ++i)
    std::remove(("/dev/shm/iphone-screen-bench-" + std::to_string(::getpid()) + "-" +
                 std::to_string(i) + ".png")
                    .c_str());

  // Which frame each sample is: the frames carry their number (modulo the
  // frames in the file, and the code's own modulus) in their pixels, and
  // samples come in frame order, so the number read from the decoded
  // picture names the frame exactly, dropped frames or not.
  result.samples = static_cast<long>(samples.size());
  parent::H264Decoder decoder(configuration);
  const long modulus = std::min<long>(replayed, static_cast<long>(platform::sim::frameCodeModulus));
  std::size_t next = 0;
  long lastMatched = -1;
  std::set<long> sent;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto picture = decoder.decode(samples[i]);
    const auto code = picture ? platform::sim::readFrameCode(
                                    picture->y.data(), static_cast<std::size_t>(picture->width),
                                    static_cast<std::size_t>(picture->width),
                                    static_cast<std::size_t>(picture->height))
                              : std::nullopt;
    if (!code) {
      ++result.unread;
      continue;
    }
    std::size_t found = next;
    while (found < handed.size() && handed[found].first % modulus != static_cast<long>(*code))
      ++found;
    // A frame handed over after its sample arrived cannot be it: a misread.
    if (found >= handed.size() || handed[found].second > arrivals[i]) {
      ++result.unread;
      continue;
    }
    next = found;
    result.latencies.push_back(static_cast<double>(arrivals[i] - handed[next].second) / 1e6);
    lastMatched = handed[next].first;
    sent.insert(lastMatched);
    ++next;
  }
  // Every frame up to the last one sent is either a sample or dropped (by
  // the capture output, or by the encoder).
  result.reached = lastMatched + 1;
  result.dropped = result.reached - static_cast<long>(result.latencies.size());
  std::set<long> reachedProgram;
  for (const auto& [frame, at] : handed) reachedProgram.insert(frame);
  for (long frame = 0; frame < result.reached; ++frame) {
    if (sent.contains(frame)) continue;
    ++(reachedProgram.contains(frame) ? result.droppedByEncoder : result.droppedByCapture);
    if (frame < 30) ++result.droppedAtStart;
  }
  return result;
}
}  // namespace stream_bench
