// Benchmarks of the whole program, with ffmpeg and libx264 as the peer.
// Each prints rows of one table: | figure | iphone-screen | peer | ratio |.
//
//   stream-bench frames FILE W H N            write N phone frames as raw NV12
//   stream-bench throughput FILE W H N REPS   replay as fast as taken, against ffmpeg
//   stream-bench latency FILE W H SECONDS REPS DIR   paced at 60 fps: latency, drops, memory,
//                                             against libx264 alone on the same frames
//   stream-bench x264-alone FILE W H SECONDS  libx264 alone, paced at 60 fps: drops and
//                                             latencies, for latency's peer column
//   stream-bench screenshots FILE W H SECONDS REPS  paced, with a screenshot every 0.5 s
//                                             against none, alternated
//   stream-bench burst FILE W H REPS          150 screenshot requests at once while streaming
//   stream-bench keyframe FILE W H REQUESTS   paced at 60 fps, `keyframe` at random moments:
//                                             time until a key frame is read
//   stream-bench soak MINUTES                 resident memory every minute
//   stream-bench slow-reader SECONDS          resident memory and frames while the parent
//                                             reads a pipeful every 0.3 s
//   stream-bench flood REQUESTS               peak resident memory while a parent sends
//                                             REQUESTS lines of 1 MB, reading nothing for 3 s
//   stream-bench device FILE W H SECONDS REPS  iphone-screen on a test device replaying
//                                             the file at 60 fps, against the sim replaying it
//   stream-bench device FILE W H SECONDS REPS FWxFH[@FPS]  a capture card: the file's frames
//                                             (the phone's picture) between black bars in FWxFH
//                                             frames (at 60 fps, or FPS), in MJPEG and YUY2
//                                             against NV12

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "parent/child_process.h"
#include "parent/h264_decoder.h"
#include "parent/message_splitter.h"
#include "platform/sim/frame_code.h"
#include "platform/sim/phone_screen.h"
#include "platform/x264/encoder_settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using iphone_screen::MessageType;
using parent::code;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0;
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p / 100 * static_cast<double>(values.size())))];
}

std::int64_t nanosecondsNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void row(const std::string& figure, const std::string& ours, const std::string& peer,
         const std::string& ratio) {
  std::printf("| %-48s | %14s | %14s | %8s |\n", figure.c_str(), ours.c_str(), peer.c_str(),
              ratio.c_str());
  std::fflush(stdout);
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// build/bench/stream-bench runs build/iphone-screen-sim, and build/iphone-screen
// over the tests' GStreamer device plugin.
std::string program() { return parent::besideThisProgram("../iphone-screen-sim"); }
std::string deviceProgram() { return parent::besideThisProgram("../iphone-screen"); }

int writeFrames(const std::string& path, std::size_t width, std::size_t height,
                std::uint64_t count) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 1;
  platform::ImageBuffer image(width, height);
  for (std::uint64_t number = 0; number < count; ++number) {
    platform::sim::paintPhoneScreen(image, number);
    for (int plane = 0; plane < 2; ++plane)
      for (std::size_t r = 0; r < image.rows(plane); ++r)
        std::fwrite(image.plane(plane) + r * image.bytesPerRow(plane), 1,
                    plane == 0 ? width : (width + 1) / 2 * 2, file);
  }
  return std::fclose(file) == 0 ? 0 : 1;
}

struct Run {
  double seconds = 0, cpuSeconds = 0;
  long samples = 0, maxResidentKilobytes = 0;
};

// The program replaying the file as fast as it takes the frames; ends when
// no sample has come for half a second after the last frame could have.
Run ours(const std::string& file, int width, int height, int frames) {
  const std::string scenario = "replay=" + file + " sizes=" + std::to_string(width) + "x" +
                               std::to_string(height) +
                               " pace=asap frames=" + std::to_string(frames);
  const auto start = Clock::now();
  parent::ChildProcess child(program(), {}, {{"IPHONE_SCREEN_SIM_SCENARIO", scenario}});
  parent::MessageSplitter splitter;
  Run run;
  auto last = start;
  while (run.samples < frames) {
    const auto bytes = child.takeOutput(std::chrono::milliseconds(500));
    if (!bytes || bytes->empty()) break;
    splitter.add(*bytes);
    while (auto message = splitter.next())
      if (message->type == code(MessageType::keyFrame) ||
          message->type == code(MessageType::deltaFrame)) {
        ++run.samples;
        last = Clock::now();
      }
  }
  run.seconds = std::chrono::duration<double>(last - start).count();
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  run.cpuSeconds = finished.cpuSeconds;
  run.maxResidentKilobytes = finished.maxResidentKilobytes;
  return run;
}

// ffmpeg with libx264 and the program's settings, writing to a pipe.
Run ffmpeg(const std::string& file, int width, int height, int frames) {
  const auto start = Clock::now();
  parent::ChildProcess child("/usr/bin/ffmpeg",
                             {"-hide_banner",
                              "-loglevel",
                              "error",
                              "-f",
                              "rawvideo",
                              "-pix_fmt",
                              "nv12",
                              "-s",
                              std::to_string(width) + "x" + std::to_string(height),
                              "-framerate",
                              "60",
                              "-i",
                              file,
                              "-frames:v",
                              std::to_string(frames),
                              "-c:v",
                              "libx264",
                              "-preset",
                              "superfast",
                              "-tune",
                              "zerolatency",
                              "-profile:v",
                              "high",
                              "-bf",
                              "0",
                              "-b:v",
                              "8M",
                              "-g",
                              "120",
                              "-colorspace",
                              "bt709",
                              "-color_primaries",
                              "bt709",
                              "-color_trc",
                              "bt709",
                              "-color_range",
                              "tv",
                              "-f",
                              "h264",
                              "pipe:1"});
  child.closeInput();
  std::size_t bytes = 0;
  while (auto more = child.takeOutput(std::chrono::seconds(5))) bytes += more->size();
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto finished = child.wait(std::chrono::seconds(10));
  run.cpuSeconds = finished.cpuSeconds;
  run.samples = bytes > 0 ? frames : 0;
  return run;
}

int throughput(const std::string& file, int width, int height, int frames, int repetitions) {
  std::vector<double> oursFps, peerFps, oursCpu, peerCpu;
  long resident = 0;
  for (int i = 0; i < repetitions; ++i) {
    // Alternated, so that both meet the same state of a noisy machine.
    const Run a = ours(file, width, height, frames);
    const Run b = ffmpeg(file, width, height, frames);
    oursFps.push_back(static_cast<double>(a.samples) / a.seconds);
    peerFps.push_back(static_cast<double>(b.samples) / b.seconds);
    oursCpu.push_back(a.cpuSeconds / static_cast<double>(std::max(1L, a.samples)) * 1000);
    peerCpu.push_back(b.cpuSeconds / static_cast<double>(std::max(1L, b.samples)) * 1000);
    resident = std::max(resident, a.maxResidentKilobytes);
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<double> ratios, cpuRatios;
  for (int i = 0; i < repetitions; ++i) {
    ratios.push_back(oursFps[i] / peerFps[i]);
    cpuRatios.push_back(oursCpu[i] / peerCpu[i]);
  }
  row("throughput " + size + " (fps, median of " + std::to_string(repetitions) + ")",
      format("%.1f", median(oursFps)), format("%.1f", median(peerFps)),
      format("%.2f", median(ratios)));
  row("CPU per frame " + size + " (ms)", format("%.2f", median(oursCpu)),
      format("%.2f", median(peerCpu)), format("%.2f", median(cpuRatios)));
  row("peak resident memory " + size + ", as fast as taken (MB)",
      format("%.0f", static_cast<double>(resident) / 1024), "", "");
  return 0;
}

struct Paced {
  double cpuSeconds = 0;
  double cpuSecondsStreaming = 0;  // from the first sample read to the input's end
  double secondsStreaming = 0;     // the same time, on the clock
  std::string size;                // the first size message
  std::vector<double> latencies;   // ms, one per sample
  long dropped = 0, reached = 0, samples = 0, unread = 0, maxResidentKilobytes = 0;
  std::map<long, double> bitsPerSecond;   // second -> bits
  std::vector<double> screenshotAnswers;  // ms from request to answer
  // Where the dropped frames went: discarded by the capture output (never
  // handed to the program) or by the encoder, and how many of them were
  // among the first half second's frames, while the encoder starts.
  long droppedByCapture = 0, droppedByEncoder = 0, droppedAtStart = 0;
};

// The number of frames in a raw NV12 file of width × height: 0 for a
// missing file, one shorter than a frame, or no size.
long framesIn(const std::string& file, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  std::ifstream stream(file, std::ios::binary | std::ios::ate);
  const long frameBytes = static_cast<long>(width) * height +
                          static_cast<long>((width + 1) / 2 * 2) * ((height + 1) / 2);
  return stream ? static_cast<long>(stream.tellg()) / frameBytes : 0;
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

// A paced run at 60 fps; with `screenshotEvery` > 0, a screenshot request
// that often.
// With `device`, the program is iphone-screen on a test device that replays
// the file live, and the handover is the moment a frame leaves the device;
// `card` adds to the device's description (its format, a larger frame around
// the file's frames as the picture).
Paced paced(const std::string& file, int width, int height, double seconds, double screenshotEvery,
            bool device = false, const std::string& card = "") {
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
                   {"IPHONE_SCREEN_TEST_DEVICES", "name=iPhone size=" + size + " fps=60 replay=" +
                                                      file + " handoffLog=" + log + " " + card}};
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
      if (message->type == code(MessageType::size) && result.size.empty())
        result.size = message->payload;
      if (message->type == code(MessageType::keyFrame) ||
          message->type == code(MessageType::deltaFrame)) {
        if (first == 0) {
          first = now;
          result.cpuSecondsStreaming = -cpuSecondsOf(child.pid());
        }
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
  if (first != 0) {
    result.cpuSecondsStreaming += cpuSecondsOf(child.pid());
    result.secondsStreaming = static_cast<double>(nanosecondsNow() - first) / 1e9;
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

// What the program pays before the phone streams, the peer pays before its
// clock starts: libx264's first encoder in a process pages its code in and
// makes its tables on its first frames, and the program has a throwaway
// 128x128 encoder encode three frames for it (x264_compression.cc).
void warmUpX264() {
  x264_param_t parameters;
  if (!platform::x264::makeParameters(parameters, 128, 128, platform::x264::EncoderSettings{}))
    return;
  x264_t* encoder = x264_encoder_open(&parameters);
  if (encoder == nullptr) return;
  std::vector<std::uint8_t> image(128 * 128 * 3 / 2);
  for (int frame = 0; frame < 3; ++frame) {
    for (std::size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<std::uint8_t>(i % 7 == 0 ? i : i / 128 * 3 + frame * 7);
    x264_picture_t picture, encoded;
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_NV12;
    picture.img.i_plane = 2;
    picture.img.plane[0] = image.data();
    picture.img.plane[1] = image.data() + 128 * 128;
    picture.img.i_stride[0] = picture.img.i_stride[1] = 128;
    picture.i_pts = frame;
    x264_nal_t* units = nullptr;
    int count = 0;
    x264_encoder_encode(encoder, &units, &count, &picture, &encoded);
  }
  x264_encoder_close(encoder);
}

// The floor under the program's latency: libx264 alone, with the program's
// own settings, encoding the same frames at the same 60 fps pace, with no
// capture, pipe or parent around it. A frame's latency runs from the moment
// it is due and in hand to the end of its encoding: the peer's own reading
// of the frame and waking for it after its due time are not counted, as the
// program's run counts from the handover, the phone having made the frame
// ahead on a thread of its own. A frame that falls due while another is
// encoded waits, and a newer one replaces it (a drop), as in the program.
// Odd sizes are encoded one pixel wider or taller, the last column or row
// repeated, as the program does.
// Prints "DROPPED DROPPED-IN-THE-FIRST-0.5-S REACHED" and then one latency per line (ms).
int encodeAlone(const std::string& file, int width, int height, double seconds) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || !(seconds > 0)) {
    std::fprintf(stderr, "x264-alone: bad size %dx%d or seconds %g\n", width, height, seconds);
    return 1;
  }
  const long replayed = framesIn(file, width, height);
  if (replayed < 1) {
    std::fprintf(stderr, "x264-alone: %s holds no whole %dx%d frame\n", file.c_str(), width,
                 height);
    return 1;
  }
  warmUpX264();
  const int evenWidth = width + (width & 1), evenHeight = height + (height & 1);
  Paced result;
  x264_param_t parameters;
  if (!platform::x264::makeParameters(parameters, evenWidth, evenHeight,
                                      platform::x264::EncoderSettings{}))
    return 1;
  x264_t* encoder = x264_encoder_open(&parameters);
  if (encoder == nullptr) return 1;

  // The file's rows are packed: Y' rows of width bytes, then CbCr rows of
  // evenWidth bytes; the picture's rows are evenWidth apart.
  const std::size_t chromaRows = static_cast<std::size_t>(evenHeight / 2);
  const std::size_t frameBytes =
      static_cast<std::size_t>(width) * height + static_cast<std::size_t>(evenWidth) * chromaRows;
  const std::size_t lumaBytes = static_cast<std::size_t>(evenWidth) * evenHeight;
  std::ifstream frames(file, std::ios::binary);
  const bool even = evenWidth == width && evenHeight == height;
  std::vector<char> packed(even ? 0 : frameBytes);  // odd sizes only: read here, then padded
  std::vector<char> image(lumaBytes + static_cast<std::size_t>(evenWidth) * chromaRows);
  const auto readFrame = [&](long number) {
    frames.clear();
    frames.seekg(static_cast<std::streamoff>(number % replayed) *
                 static_cast<std::streamoff>(frameBytes));
    char* into = even ? image.data() : packed.data();
    if (!frames.read(into, static_cast<std::streamsize>(frameBytes))) return false;
    if (even) return true;
    for (int row = 0; row < evenHeight; ++row) {
      char* to = image.data() + static_cast<std::size_t>(row) * evenWidth;
      std::memcpy(to, packed.data() + static_cast<std::size_t>(std::min(row, height - 1)) * width,
                  static_cast<std::size_t>(width));
      to[evenWidth - 1] = to[width - 1];
    }
    std::memcpy(image.data() + lumaBytes, packed.data() + static_cast<std::size_t>(width) * height,
                static_cast<std::size_t>(evenWidth) * chromaRows);
    return true;
  };

  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));
  const long total = static_cast<long>(seconds * 60);
  const auto start = Clock::now() + std::chrono::milliseconds(50);
  long number = 0;
  while (number < total) {
    // The newest frame due by now, or the next one if none is.
    const auto now = Clock::now();
    const long due =
        now < start ? 0 : std::min(total - 1, static_cast<long>((now - start) / period));
    if (due > number) {
      result.dropped += due - number;
      result.droppedAtStart += std::max(0L, std::min(due, 30L) - number);
      number = due;
    }
    const auto dueAt = start + number * period;
    const auto readFrom = Clock::now();
    if (!readFrame(number)) break;
    const auto read = Clock::now();
    std::this_thread::sleep_until(dueAt);
    const auto woken = Clock::now();
    // In hand: when it fell due, later by what the peer spent after that
    // on reading it, or on waking for it.
    const auto inHand =
        read < dueAt ? std::max(dueAt, woken) : dueAt + (read - std::max(readFrom, dueAt));

    x264_picture_t picture, encoded;
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_NV12;
    picture.img.i_plane = 2;
    picture.img.plane[0] = reinterpret_cast<std::uint8_t*>(image.data());
    picture.img.plane[1] = reinterpret_cast<std::uint8_t*>(image.data()) + lumaBytes;
    picture.img.i_stride[0] = picture.img.i_stride[1] = evenWidth;
    picture.i_pts = number * (platform::x264::timescale / 60);  // as the program times frames
    x264_nal_t* units = nullptr;
    int count = 0;
    if (x264_encoder_encode(encoder, &units, &count, &picture, &encoded) < 0) break;
    result.latencies.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - inHand).count());
    ++number;
  }
  x264_encoder_close(encoder);
  if (number < total) {
    std::fprintf(stderr, "x264-alone: frame %ld could not be %s\n", number,
                 frames ? "encoded" : "read");
    return 1;
  }
  std::printf("%ld %ld %ld\n", result.dropped, result.droppedAtStart, number);
  for (const double value : result.latencies) std::printf("%.3f\n", value);
  return 0;
}

// encodeAlone in a process of its own, so that it starts as the program
// does, with none of its memory touched yet, and leaves this process as it
// was (a child's peak memory counts its parent's at the fork). It prints
// only at its end: it has the run's length and a minute more before it is
// taken for stuck. Nothing when it failed.
std::optional<Paced> encoderAlone(const std::string& file, int width, int height, double seconds) {
  parent::ChildProcess child(
      parent::besideThisProgram("stream-bench"),
      {"x264-alone", file, std::to_string(width), std::to_string(height), format("%.17g", seconds)},
      {});
  child.closeInput();
  const auto finished = child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::duration<double>(seconds)) +
                                   std::chrono::minutes(1));
  if (finished.status != 0) {
    const std::string how = finished.timedOut ? "ran past its time"
                            : finished.signal != 0
                                ? "ended by signal " + std::to_string(finished.signal)
                                : "exited with " + std::to_string(finished.status);
    std::fprintf(stderr, "x264-alone %s\n%s", how.c_str(), finished.standardError.c_str());
    return std::nullopt;
  }
  Paced result;
  std::istringstream lines(finished.standardOutput);
  lines >> result.dropped >> result.droppedAtStart >> result.reached;
  for (double value; lines >> value;) result.latencies.push_back(value);
  if (!lines.eof() || result.latencies.empty() ||
      result.reached != result.dropped + static_cast<long>(result.latencies.size())) {
    std::fprintf(stderr, "x264-alone: output out of order\n");
    return std::nullopt;
  }
  return result;
}

int latency(const std::string& file, int width, int height, double seconds, int repetitions,
            const std::string& directory) {
  std::vector<double> p50, p99, all;
  double worst = 0;
  long dropped = 0, reached = 0, unread = 0, resident = 0;
  long byCapture = 0, byEncoder = 0, atStart = 0;
  std::vector<double> floorP50, floorP99;
  double floorWorst = 0;
  long floorDropped = 0, floorReached = 0, floorAtStart = 0;
  if (!(seconds > 0) || repetitions < 1 || framesIn(file, width, height) < 1) {
    std::fprintf(stderr, "latency: %s holds no whole %dx%d frame, or nothing to run\n",
                 file.c_str(), width, height);
    return 1;
  }
  Paced last;
  for (int i = 0; i < repetitions; ++i) {
    // Alternated, so that both meet the same state of a noisy machine.
    const std::optional<Paced> peer = encoderAlone(file, width, height, seconds);
    if (!peer) return 1;
    const Paced& alone = *peer;
    floorP50.push_back(percentile(alone.latencies, 50));
    floorP99.push_back(percentile(alone.latencies, 99));
    floorWorst = std::max(floorWorst, percentile(alone.latencies, 100));
    floorDropped += alone.dropped;
    floorAtStart += alone.droppedAtStart;
    floorReached += alone.reached;
    last = paced(file, width, height, seconds, 0);
    byCapture += last.droppedByCapture;
    byEncoder += last.droppedByEncoder;
    atStart += last.droppedAtStart;
    p50.push_back(percentile(last.latencies, 50));
    p99.push_back(percentile(last.latencies, 99));
    worst = std::max(worst, percentile(last.latencies, 100));
    all.insert(all.end(), last.latencies.begin(), last.latencies.end());
    dropped += last.dropped;
    reached += last.reached;
    unread += last.unread;
    resident = std::max(resident, last.maxResidentKilobytes);
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string runs =
      ", median of " + std::to_string(repetitions) + " runs of " + format("%.0f", seconds) + " s";
  // The peer column: libx264 alone on the same frames (encoderAlone).
  const auto ratio = [](double ours, double peer) {
    return peer > 0 ? format("%.2f", ours / peer) : "";
  };
  row("latency " + size + " at 60 fps: p50 (ms" + runs + ")", format("%.1f", median(p50)),
      format("%.1f", median(floorP50)), ratio(median(p50), median(floorP50)));
  row("latency " + size + " at 60 fps: p99 (ms" + runs + ")", format("%.1f", median(p99)),
      format("%.1f", median(floorP99)), ratio(median(p99), median(floorP99)));
  row("latency " + size + " at 60 fps: max (ms, all runs)", format("%.1f", worst),
      format("%.1f", floorWorst), ratio(worst, floorWorst));
  row("frames dropped " + size + " at 60 fps (of " + std::to_string(reached) + " / " +
          std::to_string(floorReached) + ")",
      std::to_string(dropped), std::to_string(floorDropped), "");
  row("  of them: late at the capture output / at the encoder / in each run's first 0.5 s",
      std::to_string(byCapture) + " / " + std::to_string(byEncoder) + " / " +
          std::to_string(atStart),
      "- / " + std::to_string(floorDropped) + " / " + std::to_string(floorAtStart), "");
  if (unread > 0)
    row("samples whose frame could not be read " + size, std::to_string(unread), "", "");
  row("peak resident memory " + size + " at 60 fps (MB)",
      format("%.0f", static_cast<double>(resident) / 1024), "", "");

  std::ofstream latencies(directory + "/latency-" + size + ".dat");
  for (const double value : all) latencies << value << "\n";
  std::ofstream bitrate(directory + "/bitrate-" + size + ".dat");
  for (const auto& [second, bits] : last.bitsPerSecond)
    bitrate << second << " " << bits / 1e6 << "\n";
  return 0;
}

// Streaming at 60 fps with 2 screenshots a second (ours) against streaming
// alone (the peer), alternated in the same run so that both see the same
// machine. The goal is no worse with screenshots than without.
int screenshots(const std::string& file, int width, int height, double seconds, int repetitions) {
  std::vector<double> answers, withP99, withoutP99, withDropped, withoutDropped;
  long withReached = 0, withoutReached = 0;
  for (int i = 0; i < repetitions; ++i) {
    const Paced without = paced(file, width, height, seconds, 0);
    const Paced with = paced(file, width, height, seconds, 0.5);
    answers.insert(answers.end(), with.screenshotAnswers.begin(), with.screenshotAnswers.end());
    withP99.push_back(percentile(with.latencies, 99));
    withoutP99.push_back(percentile(without.latencies, 99));
    withDropped.push_back(static_cast<double>(with.dropped));
    withoutDropped.push_back(static_cast<double>(without.dropped));
    withReached += with.reached;
    withoutReached += without.reached;
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string runs =
      " (median of " + std::to_string(repetitions) + " runs of " + format("%.0f", seconds) + " s)";
  row("screenshot while streaming " + size + ": answer p50 (ms)",
      format("%.1f", percentile(answers, 50)), "", "");
  row("latency " + size + " with 2 screenshots/s vs none: p99 (ms)" + runs,
      format("%.1f", median(withP99)), format("%.1f", median(withoutP99)),
      format("%.2f", median(withP99) / median(withoutP99)));
  row("frames dropped " + size + " with 2 screenshots/s vs none (of " +
          std::to_string(withReached) + " / " + std::to_string(withoutReached) + ")",
      format("%.0f", std::accumulate(withDropped.begin(), withDropped.end(), 0.0)),
      format("%.0f", std::accumulate(withoutDropped.begin(), withoutDropped.end(), 0.0)), "");
  return 0;
}

// A burst of 150 screenshot requests (5 paths in turn) in one write while
// streaming at 60 fps: how long until every one is answered, and the longest
// gap between two samples from the burst until a second after its last
// answer. The peer column is the longest gap in the same length of time
// just before the burst, the stream's own.
int burst(const std::string& file, int width, int height, int repetitions) {
  constexpr int requests = 150;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<double> answeredIn, gapsDuring, gapsBefore;
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    parent::ChildProcess child(
        program(), {},
        {{"IPHONE_SCREEN_SIM_SCENARIO", "replay=" + file + " sizes=" + size + " fps=60"}});
    parent::MessageSplitter splitter;
    std::vector<std::int64_t> samples;
    std::int64_t sent = 0, lastAnswer = 0;
    int answers = 0;
    const auto start = Clock::now();
    std::string input;
    for (int i = 0; i < requests; ++i)
      input += "png /dev/shm/iphone-screen-burst-" + std::to_string(::getpid()) + "-" +
               std::to_string(i % 5) + ".png\n";
    while (Clock::now() - start < std::chrono::seconds(20)) {
      const auto bytes = child.takeOutput(std::chrono::milliseconds(2));
      if (!bytes) break;
      const std::int64_t now = nanosecondsNow();
      splitter.add(*bytes);
      while (auto message = splitter.next()) {
        if (message->type == code(MessageType::keyFrame) ||
            message->type == code(MessageType::deltaFrame))
          samples.push_back(now);
        if (message->type == code(MessageType::png) && ++answers == requests) lastAnswer = now;
      }
      // The stream has settled for 3 s when the burst comes.
      if (sent == 0 && Clock::now() - start >= std::chrono::seconds(3)) {
        sent = nanosecondsNow();
        child.writeInput(input);
      }
      if (lastAnswer != 0 && now - lastAnswer > 1'000'000'000) break;
    }
    child.closeInput();
    child.wait(std::chrono::seconds(10));
    for (int i = 0; i < 5; ++i)
      std::remove(("/dev/shm/iphone-screen-burst-" + std::to_string(::getpid()) + "-" +
                   std::to_string(i) + ".png")
                      .c_str());
    if (lastAnswer == 0) {
      std::fprintf(stderr, "burst: only %d of %d answered\n", answers, requests);
      return 1;
    }
    auto longestGap = [&](std::int64_t from, std::int64_t to) {
      std::int64_t longest = 0, previous = from;
      for (const std::int64_t at : samples) {
        if (at < from) continue;
        if (at > to) break;
        longest = std::max(longest, at - previous);
        previous = at;
      }
      return static_cast<double>(std::max(longest, to - previous)) / 1e6;
    };
    const std::int64_t window = lastAnswer + 1'000'000'000 - sent;
    answeredIn.push_back(static_cast<double>(lastAnswer - sent) / 1e6);
    gapsDuring.push_back(longestGap(sent, lastAnswer + 1'000'000'000));
    gapsBefore.push_back(longestGap(sent - window, sent));
  }
  const std::string runs = " (median of " + std::to_string(repetitions) + ")";
  row("burst of 150 screenshots " + size + ": all answered (ms)" + runs,
      format("%.0f", median(answeredIn)), "", "");
  row("burst of 150 screenshots " + size + ": longest gap between samples vs before (ms)" + runs,
      format("%.0f", median(gapsDuring)), format("%.0f", median(gapsBefore)),
      format("%.2f", median(gapsDuring) / median(gapsBefore)));
  return 0;
}

// iphone-screen on a test device against the sim, alternated, both
// replaying the same frames paced at 60 fps: ours is the device's figure,
// the peer the sim's.
int device(const std::string& file, int width, int height, double seconds, int repetitions) {
#ifndef GST_TEST_PLUGINS
  std::fprintf(stderr, "stream-bench was built without the tests' GStreamer plugin\n");
  return 1;
#endif
  struct Figures {
    std::vector<double> p50, p99, cpu;
    double worst = 0;
    long dropped = 0, reached = 0, unread = 0, resident = 0;
  } figures[2];  // device, sim
  for (int i = 0; i < repetitions; ++i) {
    for (int which = 0; which < 2; ++which) {
      const Paced run = paced(file, width, height, seconds, 0, which == 0);
      auto& f = figures[which];
      f.p50.push_back(percentile(run.latencies, 50));
      f.p99.push_back(percentile(run.latencies, 99));
      f.worst = std::max(f.worst, percentile(run.latencies, 100));
      f.cpu.push_back(run.cpuSeconds / static_cast<double>(std::max(1L, run.samples)) * 1000);
      f.dropped += run.dropped;
      f.reached += run.reached;
      f.unread += run.unread;
      f.resident = std::max(f.resident, run.maxResidentKilobytes);
    }
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  auto both = [&](const std::string& figure, double ours, double peer, const char* pattern) {
    row("test device " + size + ": " + figure, format(pattern, ours), format(pattern, peer),
        peer > 0 ? format("%.2f", ours / peer) : "");
  };
  const auto& d = figures[0];
  const auto& s = figures[1];
  both("latency p50 (ms)", median(d.p50), median(s.p50), "%.1f");
  both("latency p99 (ms)", median(d.p99), median(s.p99), "%.1f");
  both("latency max (ms)", d.worst, s.worst, "%.1f");
  both("CPU per frame at 60 fps (ms)", median(d.cpu), median(s.cpu), "%.2f");
  row("test device " + size + ": frames dropped (of " + std::to_string(d.reached) + ", " +
          std::to_string(s.reached) + ")",
      std::to_string(d.dropped), std::to_string(s.dropped), "");
  both("peak resident memory (MB)", static_cast<double>(d.resident) / 1024,
       static_cast<double>(s.resident) / 1024, "%.0f");
  if (d.unread + s.unread > 0)
    row("test device " + size + ": samples whose frame could not be read", std::to_string(d.unread),
        std::to_string(s.unread), "");
  return 0;
}

// A capture card with a phone on its HDMI input, as the tests' GStreamer
// device plays it: the file's frames (the phone's picture) centred between
// black bars in frames of frameWidth × frameHeight, given in MJPEG and in
// YUY2, each against NV12 (what a card that needs no conversion would give),
// alternated, paced at 60 fps. The device makes its frames in its format
// before it streams, as a card's hardware does: CPU per frame counts from
// the first sample read, and is the program's own.
int card(const std::string& file, int width, int height, double seconds, int repetitions,
         int frameWidth, int frameHeight, int fps) {
#ifndef GST_TEST_PLUGINS
  std::fprintf(stderr, "stream-bench was built without the tests' GStreamer plugin\n");
  return 1;
#endif
  const char* formats[] = {"MJPEG", "YUY2", "NV12"};
  struct Figures {
    std::vector<double> p50, p99, cpu, cores;
    long dropped = 0, reached = 0, unread = 0, droppedAtStart = 0;
    std::set<std::string> sizes;
  } figures[3];
  const std::string frame = std::to_string(frameWidth) + "x" + std::to_string(frameHeight);
  // The device's own rate, when not the 60 fps that the paced run gives it.
  const std::string rate = fps != 60 ? " fps=" + std::to_string(fps) : "";
  for (int i = 0; i < repetitions; ++i) {
    for (int which = 0; which < 3; ++which) {
      const Paced run = paced(file, width, height, seconds, 0, true,
                              "size=" + frame + " picture=" + std::to_string(width) + "x" +
                                  std::to_string(height) + " format=" + formats[which] + rate);
      auto& f = figures[which];
      f.p50.push_back(percentile(run.latencies, 50));
      f.p99.push_back(percentile(run.latencies, 99));
      f.cpu.push_back(run.cpuSecondsStreaming / static_cast<double>(std::max(1L, run.samples - 1)) *
                      1000);
      f.cores.push_back(
          run.secondsStreaming > 0 ? run.cpuSecondsStreaming / run.secondsStreaming * 100 : 0);
      f.dropped += run.dropped;
      f.droppedAtStart += run.droppedAtStart;
      f.reached += run.reached;
      f.unread += run.unread;
      f.sizes.insert(run.size);
    }
  }
  auto sizesOf = [](const Figures& f) {
    std::string all;
    for (const auto& size : f.sizes) {
      int w = 0, h = 0;
      std::sscanf(size.c_str(), "{\"width\":%d,\"height\":%d}", &w, &h);
      all += (all.empty() ? "" : " ") + std::to_string(w) + "x" + std::to_string(h);
    }
    return all;
  };
  const auto& n = figures[2];
  for (int which = 0; which < 2; ++which) {
    const auto& f = figures[which];
    const std::string name = "card " + frame + (fps != 60 ? "@" + std::to_string(fps) : "") +
                             " (phone " + std::to_string(width) + "x" + std::to_string(height) +
                             ") " + formats[which] + " vs NV12: ";
    auto both = [&](const std::string& figure, double ours, double peer, const char* pattern) {
      row(name + figure, format(pattern, ours), format(pattern, peer),
          peer > 0 ? format("%.2f", ours / peer) : "");
    };
    row(name + "size sent", sizesOf(f), sizesOf(n), "");
    both("latency p50 (ms)", median(f.p50), median(n.p50), "%.1f");
    both("latency p99 (ms)", median(f.p99), median(n.p99), "%.1f");
    both("CPU per frame (ms)", median(f.cpu), median(n.cpu), "%.2f");
    // What a phone costs the machine, whatever it drops.
    both("CPU while streaming (% of one core)", median(f.cores), median(n.cores), "%.0f");
    row(name + "frames dropped (of " + std::to_string(f.reached) + ", " +
            std::to_string(n.reached) + ")",
        std::to_string(f.dropped), std::to_string(n.dropped), "");
    row(name + "of them in each run's first 0.5 s", std::to_string(f.droppedAtStart),
        std::to_string(n.droppedAtStart), "");
    if (f.unread + n.unread > 0)
      row(name + "samples whose frame could not be read", std::to_string(f.unread),
          std::to_string(n.unread), "");
  }
  return 0;
}

// `keyframe` lines sent at random moments of a paced stream, each timed
// from its write to the first key frame read after it.
int keyFrames(const std::string& file, int width, int height, int requests) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  parent::ChildProcess child(
      program(), {},
      {{"IPHONE_SCREEN_SIM_SCENARIO", "replay=" + file + " sizes=" + size + " fps=60"}});
  parent::MessageSplitter splitter;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause(300, 1300);  // ms between requests
  std::vector<double> answers;
  std::int64_t asked = 0;  // when the request waiting for its key frame was sent
  auto nextAt = Clock::now() + std::chrono::seconds(2);  // once the stream has settled
  const auto start = Clock::now();
  while (static_cast<int>(answers.size()) < requests &&
         Clock::now() - start < std::chrono::seconds(60)) {
    const auto bytes = child.takeOutput(std::chrono::milliseconds(2));
    if (!bytes) break;
    const std::int64_t now = nanosecondsNow();
    splitter.add(*bytes);
    while (auto message = splitter.next()) {
      if (asked == 0 || message->type != code(MessageType::keyFrame)) continue;
      answers.push_back(static_cast<double>(now - asked) / 1e6);
      asked = 0;
      nextAt = Clock::now() + std::chrono::milliseconds(pause(random));
    }
    if (asked == 0 && Clock::now() >= nextAt) {
      asked = nanosecondsNow();
      child.writeInput("keyframe\n");
    }
  }
  child.closeInput();
  child.wait(std::chrono::seconds(10));
  const auto within =
      std::count_if(answers.begin(), answers.end(), [](double ms) { return ms <= 100; });
  row("keyframe on request " + size + ": answered within 100 ms (of " + std::to_string(requests) +
          ")",
      std::to_string(within), "", "");
  row("keyframe on request " + size + ": answer p50 (ms)", format("%.1f", median(answers)), "", "");
  row("keyframe on request " + size + ": answer max (ms)", format("%.1f", percentile(answers, 100)),
      "", "");
  return 0;
}

int soak(double minutes) {
  parent::ChildProcess child(program(), {});
  const auto start = Clock::now();
  int reported = -1;
  while (Clock::now() - start < std::chrono::duration<double>(minutes * 60)) {
    child.takeOutput(std::chrono::milliseconds(100));  // read, so the program streams on
    const int minute =
        static_cast<int>(std::chrono::duration<double>(Clock::now() - start).count() / 60);
    if (minute > reported) {
      reported = minute;
      row("resident memory after " + std::to_string(minute) + " min (MB)",
          format("%.0f", static_cast<double>(child.residentKilobytes()) / 1024), "", "");
    }
  }
  if (reported < static_cast<int>(minutes))
    row("resident memory after " + format("%.0f", minutes) + " min (MB)",
        format("%.0f", static_cast<double>(child.residentKilobytes()) / 1024), "", "");
  child.closeInput();
  child.wait(std::chrono::seconds(10));
  return 0;
}

// A parent far slower than the stream: one pipeful (64 kB) every 0.3 s.
// The program drops frames rather than keep them: its memory stays flat.
int slowReader(double seconds) {
  parent::ChildProcess child(program(), {});
  std::string stream;
  long early = 0, late = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    if (auto bytes = child.takeOutput(std::chrono::milliseconds(10))) stream += *bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (early == 0 && elapsed > seconds / 4) early = child.residentKilobytes();
    if (elapsed > seconds - 1) late = child.residentKilobytes();
  }
  child.closeInput();
  stream += child.wait(std::chrono::seconds(10)).standardOutput;
  parent::MessageSplitter splitter;
  splitter.add(stream);
  int samples = 0;
  while (auto message = splitter.next())
    samples += message->type == code(MessageType::keyFrame) ||
               message->type == code(MessageType::deltaFrame);
  const std::string after = format("%.0f s", seconds);
  row("slow reader: resident memory after " + format("%.0f s (MB)", seconds / 4),
      format("%.0f", static_cast<double>(early) / 1024), "", "");
  row("slow reader: resident memory after " + format("%.0f s (MB)", seconds - 1),
      format("%.0f", static_cast<double>(late) / 1024), "", "");
  row("slow reader: samples read in " + after + " (of " + format("%.0f", seconds * 60) + ")",
      std::to_string(samples), "", "");
  return 0;
}

// A parent that floods the program with 1 MB lines and reads nothing for 3 s:
// the program stops reading once too many requests wait, so the flood is
// held back in the parent's pipe, not in the program's memory.
int flood(int requests) {
  const std::string path = "missing-folder/" + std::string((1 << 20) - 20, 'p');
  parent::ChildProcess child(program(), {}, {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=64x64"}});
  std::thread writer([&] {
    for (int i = 0; i < requests; ++i)
      if (!child.writeInput("png " + path + "\n")) return;
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  parent::MessageSplitter splitter;
  int answers = 0;
  const auto start = Clock::now();
  while (answers < requests && Clock::now() - start < std::chrono::seconds(300)) {
    auto bytes = child.takeOutput(std::chrono::milliseconds(200));
    if (!bytes) break;
    splitter.add(*bytes);
    while (auto message = splitter.next()) answers += message->type == code(MessageType::png);
  }
  writer.join();
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  row("flood of " + std::to_string(requests) + " 1 MB lines: peak resident memory (MB)",
      format("%.0f", static_cast<double>(finished.maxResidentKilobytes) / 1024), "", "");
  row("flood of " + std::to_string(requests) + " 1 MB lines: answered", std::to_string(answers), "",
      "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  auto number = [&](std::size_t i) { return std::atof(a.at(i).c_str()); };
  auto integer = [&](std::size_t i) { return std::atoi(a.at(i).c_str()); };
  if (a.size() == 5 && a[0] == "frames")
    return writeFrames(a[1], integer(2), integer(3), integer(4));
  if (a.size() == 6 && a[0] == "throughput")
    return throughput(a[1], integer(2), integer(3), integer(4), integer(5));
  if (a.size() == 7 && a[0] == "latency")
    return latency(a[1], integer(2), integer(3), number(4), integer(5), a[6]);
  if (a.size() == 5 && a[0] == "x264-alone")
    return encodeAlone(a[1], integer(2), integer(3), number(4));
  if (a.size() == 6 && a[0] == "screenshots")
    return screenshots(a[1], integer(2), integer(3), number(4), integer(5));
  if (a.size() == 5 && a[0] == "burst") return burst(a[1], integer(2), integer(3), integer(4));
  if (a.size() == 5 && a[0] == "keyframe")
    return keyFrames(a[1], integer(2), integer(3), integer(4));
  if (a.size() == 2 && a[0] == "soak") return soak(number(1));
  if (a.size() == 2 && a[0] == "slow-reader") return slowReader(number(1));
  if (a.size() == 2 && a[0] == "flood") return flood(integer(1));
  if (a.size() == 6 && a[0] == "device")
    return device(a[1], integer(2), integer(3), number(4), integer(5));
  if (a.size() == 7 && a[0] == "device") {
    int frameWidth = 0, frameHeight = 0, fps = 60;
    if (std::sscanf(a[6].c_str(), "%dx%d@%d", &frameWidth, &frameHeight, &fps) < 2 || fps < 1)
      return 64;
    return card(a[1], integer(2), integer(3), number(4), integer(5), frameWidth, frameHeight, fps);
  }
  std::fprintf(stderr, "usage: see the top of bench/stream_bench.cc\n");
  return 64;
}
