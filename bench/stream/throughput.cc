/*
 * Compares how fast the program and ffmpeg encode the same file when nothing paces them. Each runs
 * as a child process, in turn, and is reduced to a Run of elapsed time, CPU time and frame count.
 * The repetitions' Runs then become frames per second and CPU milliseconds per frame, reported as
 * medians. Peak memory is reported for the program alone, as the highest of its runs.
 */
#include <algorithm>
#include <chrono>

#include "parent/child_process.h"
#include "parent/message_splitter.h"
#include "stream/modes.h"
#include "stream/paced_run.h"
#include "stream/table.h"

namespace stream_bench {

namespace {

using Clock = std::chrono::steady_clock;
using iphone_screen::MessageType;
using parent::code;

struct Run {
  // The elapsed time ends at the last sample for the program and at the end of the output for
  // ffmpeg.
  double seconds = 0, cpuSeconds = 0;
  long samples = 0, maxResidentKilobytes = 0;
};

// The program replaying the file as fast as it takes the frames; ends when
// no sample has come for half a second after the last frame could have.
// Its encoder keeps the program's own settings (effort=fixed), those that
// ffmpeg is given: the two are compared at equal effort.
Run ours(const std::string& file, int width, int height, int frames) {
  const std::string scenario = "replay=" + file + " sizes=" + std::to_string(width) + "x" +
                               std::to_string(height) +
                               " pace=asap effort=fixed frames=" + std::to_string(frames);
  // Taken before the child is created, so process start-up counts here just as it does for ffmpeg.
  const auto start = Clock::now();
  parent::ChildProcess child(program(), {}, {{"IPHONE_SCREEN_SIM_SCENARIO", scenario}});
  parent::MessageSplitter splitter;
  Run run;
  auto last = start;
  while (run.samples < frames) {
    const auto bytes = child.takeOutput(std::chrono::milliseconds(500));
    // No value means the output is over, an empty one that nothing came within the 500 ms; either
    // ends the run.
    if (!bytes || bytes->empty()) break;
    splitter.add(*bytes);
    // One read can carry several messages or only part of one, so the splitter is drained after
    // every read. Messages other than key and delta frames are not counted.
    while (auto message = splitter.next())
      if (message->type == code(MessageType::keyFrame) ||
          message->type == code(MessageType::deltaFrame)) {
        ++run.samples;
        last = Clock::now();
      }
  }
  // Measured to the last sample and not to now, which leaves out the idle half second that may
  // have ended the loop.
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
  // Raw video has no header, so the pixel format, size and rate must stand before -i, where they
  // describe the input. At 60 fps, -g 120 allows at most 2 seconds between key frames.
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
  // The output is only measured, not split into frames. An empty read keeps the loop going; it
  // ends when takeOutput returns no value.
  std::size_t bytes = 0;
  while (auto more = child.takeOutput(std::chrono::seconds(5))) bytes += more->size();
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto finished = child.wait(std::chrono::seconds(10));
  run.cpuSeconds = finished.cpuSeconds;
  // Any output counts as all the frames asked for, so the file must hold at least `frames` of them
  // for the rate to be right; ffmpeg is not told to loop it.
  run.samples = bytes > 0 ? frames : 0;
  return run;
}

}  // namespace

int throughput(const std::string& file, int width, int height, int frames, int repetitions) {
  std::vector<double> oursFps, peerFps, oursCpu, peerCpu;
  long resident = 0;
  for (int i = 0; i < repetitions; ++i) {
    // Alternated, so that both meet the same state of a noisy machine.
    const Run a = ours(file, width, height, frames);
    const Run b = ffmpeg(file, width, height, frames);
    oursFps.push_back(static_cast<double>(a.samples) / a.seconds);
    peerFps.push_back(static_cast<double>(b.samples) / b.seconds);
    // Seconds per frame turned into ms: 3 s over 600 frames is 5 ms. The floor of 1 avoids a
    // division by zero when no sample came.
    oursCpu.push_back(a.cpuSeconds / static_cast<double>(std::max(1L, a.samples)) * 1000);
    peerCpu.push_back(b.cpuSeconds / static_cast<double>(std::max(1L, b.samples)) * 1000);
    resident = std::max(resident, a.maxResidentKilobytes);
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Each ratio pairs two runs made back to back, and the median is taken over the ratios. That can
  // differ from the ratio of the printed medians: 100, 200, 300 against 100, 100, 300 gives 1,
  // while the medians give 2.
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
}  // namespace stream_bench
