#include "stream/paced_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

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

namespace {

std::string shared(const std::string& what, int instance) {
  return "/dev/shm/iphone-screen-" + what + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(instance);
}

// The CPU time that process `pid` has used so far, in seconds; 0 if it
// cannot be read.
double cpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields 14 and 15 (user and system time, in clock ticks) follow the
  // command's name, which ends with the last ')'.
  const auto named = text.rfind(')');
  if (named == std::string::npos) return 0;
  std::istringstream fields(text.substr(named + 2));
  std::string field;
  double ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number >= 14) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

PacedReading readPaced(const std::string& file, int width, int height, double seconds,
                       const PacedOptions& options) {
  PacedReading reading;
  reading.handoffLog = shared("handoff", options.instance);
  reading.rungLog = shared("rungs", options.instance);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::map<std::string, std::string> environment{
      {"IPHONE_SCREEN_SIM_SCENARIO",
       "replay=" + file + " sizes=" + size + " fps=" + format("%g", options.fps) +
           " handoffLog=" + reading.handoffLog + " rungLog=" + reading.rungLog +
           (options.effortFixed ? " effort=fixed" : "")}};
  if (options.device) {
#ifdef GST_TEST_PLUGINS
    environment = {{"GST_PLUGIN_SYSTEM_PATH_1_0", GST_TEST_SYSTEM_PLUGINS},
                   {"GST_PLUGIN_PATH_1_0", GST_TEST_PLUGINS},
                   {"GST_REGISTRY_1_0", GST_TEST_REGISTRY},
                   {"IPHONE_SCREEN_TEST_DEVICES",
                    "name=iPhone size=" + size + " fps=60 replay=" + file +
                        " handoffLog=" + reading.handoffLog + " " + options.card}};
#endif
  }
  parent::ChildProcess child(options.device ? deviceProgram() : program(), {}, environment);
  parent::MessageSplitter splitter;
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
      if (message->type == code(MessageType::configuration))
        reading.configurations.push_back(message->payload);
      if (message->type == code(MessageType::size) && reading.size.empty())
        reading.size = message->payload;
      if (message->type == code(MessageType::keyFrame) ||
          message->type == code(MessageType::deltaFrame)) {
        if (first == 0) {
          first = now;
          reading.cpuSecondsStreaming = -cpuSecondsOf(child.pid());
        }
        reading.arrivals.push_back(now);
        reading.samples.push_back(message->payload);
        reading.sessionOf.push_back(reading.configurations.size() - 1);
        reading.bitsPerSecond[static_cast<long>((now - first) / 1'000'000'000)] +=
            static_cast<double>(message->payload.size()) * 8;
      } else if (message->type == code(MessageType::png) && !asked.empty()) {
        reading.screenshotAnswers.push_back(static_cast<double>(now - asked.front()) / 1e6);
        asked.erase(asked.begin());
      }
    }
    if (options.screenshotEvery > 0 && Clock::now() >= nextShot) {
      asked.push_back(nanosecondsNow());
      child.writeInput("png " + shared("shot", options.instance) + "-" +
                       std::to_string(shot++ % 2) + ".png\n");
      nextShot += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(options.screenshotEvery));
    }
  }
  if (first != 0) {
    reading.cpuSecondsStreaming += cpuSecondsOf(child.pid());
    reading.secondsStreaming = static_cast<double>(nanosecondsNow() - first) / 1e9;
  }
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  reading.maxResidentKilobytes = finished.maxResidentKilobytes;
  reading.cpuSeconds = finished.cpuSeconds;
  for (int i = 0; i < 2; ++i)
    std::remove((shared("shot", options.instance) + "-" + std::to_string(i) + ".png").c_str());
  return reading;
}

Paced matchPaced(const std::string& file, int width, int height, const PacedReading& reading) {
  Paced result;
  result.maxResidentKilobytes = reading.maxResidentKilobytes;
  result.cpuSeconds = reading.cpuSeconds;
  result.cpuSecondsStreaming = reading.cpuSecondsStreaming;
  result.secondsStreaming = reading.secondsStreaming;
  result.size = reading.size;
  result.screenshotAnswers = reading.screenshotAnswers;
  result.bitsPerSecond = reading.bitsPerSecond;
  result.sessions = static_cast<long>(reading.configurations.size());

  // Frame numbers that reached the program, and when; the frames at which
  // the encoder took each rung.
  std::vector<std::pair<long, std::int64_t>> handed;
  {
    std::ifstream lines(reading.handoffLog);
    long number;
    std::int64_t when;
    while (lines >> number >> when) handed.emplace_back(number, when);
  }
  std::vector<std::pair<long, std::size_t>> rungFrom;
  {
    std::ifstream lines(reading.rungLog);
    long number;
    std::size_t rung;
    while (lines >> number >> rung) rungFrom.emplace_back(number, rung);
  }
  std::remove(reading.handoffLog.c_str());
  std::remove(reading.rungLog.c_str());

  // Which frame each sample is: the frames carry their number (modulo the
  // frames in the file, and the code's own modulus) in their pixels, and
  // samples come in frame order, so the number read from the decoded
  // picture names the frame exactly, dropped frames or not. Each session's
  // samples decode from its own record.
  const auto& samples = reading.samples;
  result.samples = static_cast<long>(samples.size());
  const long replayed = framesIn(file, width, height);
  const long modulus = std::min<long>(replayed, static_cast<long>(platform::sim::frameCodeModulus));
  std::unique_ptr<parent::H264Decoder> decoder;
  std::optional<std::size_t> decoding;
  std::ifstream frames(file, std::ios::binary);
  platform::ImageBuffer source(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
  std::size_t next = 0;
  long lastMatched = -1;
  std::set<long> sent;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0)
      result.gaps.push_back(static_cast<double>(reading.arrivals[i] - reading.arrivals[i - 1]) /
                            1e6);
    if (decoding != reading.sessionOf[i]) {
      decoding = reading.sessionOf[i];
      decoder = std::make_unique<parent::H264Decoder>(reading.configurations.at(*decoding));
    }
    const auto picture = decoder->decode(samples[i]);
    // The file's frame is centred in a larger picture (a card's frame, or
    // the rectangle around a picture between bars).
    std::optional<std::uint64_t> code;
    if (picture && picture->width >= width && picture->height >= height) {
      const auto stride = static_cast<std::size_t>(picture->width);
      const auto left = static_cast<std::size_t>((picture->width - width) / 2),
                 top = static_cast<std::size_t>((picture->height - height) / 2);
      code = platform::sim::readFrameCode(picture->y.data() + top * stride + left, stride,
                                          static_cast<std::size_t>(width),
                                          static_cast<std::size_t>(height));
    }
    result.frameOfSample.push_back(-1);
    if (!code) {
      ++result.unread;
      continue;
    }
    std::size_t found = next;
    while (found < handed.size() && handed[found].first % modulus != static_cast<long>(*code))
      ++found;
    // A frame handed over after its sample arrived cannot be it: a misread.
    if (found >= handed.size() || handed[found].second > reading.arrivals[i]) {
      ++result.unread;
      continue;
    }
    next = found;
    result.latencies.push_back(static_cast<double>(reading.arrivals[i] - handed[next].second) /
                               1e6);
    lastMatched = handed[next].first;
    result.frameOfSample.back() = lastMatched;
    sent.insert(lastMatched);
    ++next;

    // The rung of the last change at or before this frame.
    std::size_t rung = 0;
    for (const auto& [from, at] : rungFrom)
      if (from <= lastMatched) rung = at;
    ++result.samplesAtRung[rung];
    // The picture against the frame it shows, from the file, where they
    // are of one size (not a card's picture around it).
    if (picture->width == width && picture->height == height &&
        readFrame(frames, lastMatched % replayed, source))
      result.ssim.push_back(parent::ssim(*picture, source));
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
