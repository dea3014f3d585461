#pragma once

// One run of the program paced at 60 fps, each sample matched to the frame
// it shows.

#include <map>
#include <string>
#include <vector>

namespace stream_bench {

// build/bench/stream-bench runs build/iphone-screen-sim, and build/iphone-screen
// over the tests' GStreamer device plugin.
std::string program();
std::string deviceProgram();

struct Paced {
  double cpuSeconds = 0;
  std::vector<double> latencies;  // ms, one per sample
  long dropped = 0, reached = 0, samples = 0, unread = 0, maxResidentKilobytes = 0;
  std::map<long, double> bitsPerSecond;   // second -> bits
  std::vector<double> screenshotAnswers;  // ms from request to answer
  // Where the dropped frames went: discarded by the capture output (never
  // handed to the program) or by the encoder, and how many of them were
  // among the first half second's frames, while the encoder starts.
  long droppedByCapture = 0, droppedByEncoder = 0, droppedAtStart = 0;
};

// A paced run at 60 fps; with `screenshotEvery` > 0, a screenshot request
// that often.
// With `device`, the program is iphone-screen on a test device that replays
// the file live, and the handover is the moment a frame leaves the device.
Paced paced(const std::string& file, int width, int height, double seconds, double screenshotEvery,
            bool device = false);

}  // namespace stream_bench
