#pragma once

// The times of a file's samples. A sample is timed by its arrival, not by a
// count of frames: a phone sends a frame only when its screen changes, and
// frames may be dropped, so gaps are real and kept, and a file lasts as long
// as the time it recorded. Times are counted in ticks of the phone's 60 Hz
// screen (protocol::recordingTimescale), the finest that two frames can be
// apart; two samples read within one tick (a burst after the pipe stalled)
// are set one tick apart, since no screen showed them closer, so that
// players and ffmpeg, which take the frame rate from the times they find,
// see a steady 60 Hz with gaps and never two samples at one time.

#include <chrono>
#include <cstdint>
#include <optional>

namespace recorder {

class SampleTimes {
 public:
  using Clock = std::chrono::steady_clock;

  // The time of a sample read at `arrival`, in ticks since the file's first
  // sample (rounded to the nearest), at least one tick after the one before.
  std::int64_t next(Clock::time_point arrival);

  // When the file ends if the recording stops at `stop`: the last sample
  // lasts until then, and at least one tick. 0 before any sample.
  std::int64_t end(Clock::time_point stop) const;

 private:
  std::int64_t ticksSinceFirst(Clock::time_point time) const;

  std::optional<Clock::time_point> first_;
  std::int64_t last_ = 0;
};

}  // namespace recorder
