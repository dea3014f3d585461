#pragma once

// One run of the program paced at 60 fps, each sample matched to the frame
// it shows.

#include <cstddef>
#include <cstdint>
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
  // ms between one sample's arrival and the next's.
  std::vector<double> gaps;
  // The SSIM of each sample's picture against the frame it shows.
  std::vector<double> ssim;
  // Samples encoded at each rung of the encoder's effort (from the
  // simulator's rung log), and the sessions the stream had.
  std::map<std::size_t, long> samplesAtRung;
  long sessions = 0;
  // The frame each sample shows; -1 where it could not be read.
  std::vector<long> frameOfSample;
};

struct PacedOptions {
  // A screenshot request this often (seconds); 0: none.
  double screenshotEvery = 0;
  // The program is iphone-screen on a test device that replays the file
  // live, and the handover is the moment a frame leaves the device.
  bool device = false;
  // The encoder keeps the program's own settings (the simulator's
  // effort=fixed), as the peer does.
  bool effortFixed = false;
  // Tells apart the files of programs run at once.
  int instance = 0;
  double fps = 60;
  // With `device`: added to the test device's description (a card's
  // format, a larger frame around the file's frames as the picture).
  std::string card{};
};

// What a run read from the program, before it is matched to the frames.
struct PacedReading {
  std::vector<std::int64_t> arrivals;  // ns, monotonic clock, one per sample
  std::vector<std::string> samples;
  std::vector<std::size_t> sessionOf;       // each sample's session, from 0
  std::vector<std::string> configurations;  // each session's record
  std::vector<double> screenshotAnswers;
  std::map<long, double> bitsPerSecond;
  double cpuSeconds = 0;
  double cpuSecondsStreaming = 0, secondsStreaming = 0;
  std::string size;
  long maxResidentKilobytes = 0;
  std::string handoffLog, rungLog;
};

// Runs the program paced at the options' rate for `seconds`, replaying `file`.
PacedReading readPaced(const std::string& file, int width, int height, double seconds,
                       const PacedOptions& options);

// Matches a run's samples to the frames, decoding each; measures what the
// run's figures need. Removes the run's logs.
Paced matchPaced(const std::string& file, int width, int height, const PacedReading& reading);

inline Paced paced(const std::string& file, int width, int height, double seconds,
                   const PacedOptions& options = {}) {
  return matchPaced(file, width, height, readPaced(file, width, height, seconds, options));
}

}  // namespace stream_bench
