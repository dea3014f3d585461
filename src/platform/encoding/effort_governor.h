#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/encoding/effort.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace platform::encoding {

using namespace std::chrono_literals;

// When the governor steps: every threshold it goes by, in one place. The
// figures behind them are in docs/benchmarks.md ("The encoder's effort").
struct GovernorThresholds {
  // Frames are judged a window at a time: a window closes once its frames
  // span this long, 18 frames at 60 fps: enough that one slow frame (a key
  // frame, a moment of another process) does not decide (see overload and
  // lateShare), short enough that a machine too slow for the effort drops
  // a few frames before the step down, not a second's worth. At 1320x2868
  // beside a busy loop, half a second dropped about 35 frames in the first
  // 1.5 s of a run; 0.3 s dropped 17 in the whole 10 s run.
  Clock::duration window = 300ms;
  // A new session's first frames are not judged: its first frame is a key
  // frame, and x264 touches its buffers for the first time on the first
  // few (15 to 40 ms each at 1320x2868 against 9 to 12 after them).
  std::uint64_t settleFrames = 15;

  // A window's load is the mean encoding time of its frames (but its
  // slowest, which one stall of the machine could make as long as the rest
  // together) against the interval at which frames came (dropped ones
  // counted), or the expected rate's period if they came faster than that
  // rate, which the encoder need not keep up with: 1 is an encoder that only
  // just keeps up. At 0.95 its slowest frames already make the next one
  // wait, and above 1 it drops the share by which it is over.
  double overload = 0.95;
  // A window where this share of the frames took longer than that interval
  // (or period) falls behind too, whatever its mean: each makes the next
  // frame wait, and one that takes twice the period drops a frame. One or two slow
  // frames (a key frame, a moment of another process) are up to 11% of a
  // window at 60 fps; three in 0.3 s are a machine busy with something else.
  double lateShare = 0.15;
  // A step down goes to the first rung at which the window's load, scaled
  // by the rungs' costs, would be at most this: enough room that the
  // variation between frames does not make the next frame wait.
  double aimDown = 0.80;

  // Frames that came at most this many periods apart came at the full
  // rate. Only they show whether there is room for more effort: a still
  // screen sends few frames, and cheap ones. 2.5 periods: a source of 25
  // fps or more (a capture card in a 30 fps mode, its frames two periods
  // apart) streams at its full rate, and can step back up once the machine
  // has room again; at 1.5, such a source stayed on the rung it stepped
  // down to until the program ended.
  double fullRate = 2.5;
  // A window at the full rate with no frame dropped shows room for a rung
  // above when its encoding time, scaled by the rungs' costs, would be at
  // most this share of the expected period. Far from `overload`, so that
  // the rung it steps up to does not fall behind: that is what keeps the
  // governor from going up and down.
  double roomUp = 0.65;
  // How long, at the full rate, the room must last before a step up to a
  // rung...
  Clock::duration roomHeld = 4s;
  // ...doubled for each step up to that rung that fell behind again within
  // `probation`, up to this: after a few that failed, the governor tries
  // that rung at most once a minute. A step up that held for `probation`
  // brings its rung's wait back to `roomHeld`.
  Clock::duration roomHeldMax = 64s;
  Clock::duration probation = 10s;
  // At most one new encoder session per this long: each costs a key frame,
  // a new configuration record at the parent and the encoder's first slow
  // frames.
  Clock::duration sessionGap = 3s;
};

// Chooses the rung from what the encoding worker saw of each frame: down
// on sustained overload, at once and as far as the window's load says,
// through in-place rungs first; up only after sustained room at the full
// frame rate, through a new session, never more often than sessionGap
// allows. Rung 0 until the machine has measurably fallen behind, so a
// machine with room never leaves it. Any thread; time is what the timings
// say, so a test drives it with timings of its own.
class EffortGovernor final : public Effort {
 public:
  explicit EffortGovernor(Ladder ladder, GovernorThresholds thresholds = {});

  std::size_t rung() override;
  void encoded(const FrameTiming& timing) override;

  const Ladder& ladder() const { return ladder_; }

 private:
  // Judges the window that just closed.
  void judge(Clock::time_point now) REQUIRES(mutex_);
  void stepTo(std::size_t rung, Clock::time_point now) REQUIRES(mutex_);

  const Ladder ladder_;
  const GovernorThresholds thresholds_;

  Mutex mutex_;
  std::size_t rung_ GUARDED_BY(mutex_) = 0;

  // The window being filled. Its first frame gives the moment it starts at;
  // the frames offered after it (encoded or dropped) give the interval at
  // which frames came.
  std::optional<Clock::time_point> windowStart_ GUARDED_BY(mutex_);
  Clock::time_point windowEnd_ GUARDED_BY(mutex_);
  std::uint64_t windowEncoded_ GUARDED_BY(mutex_) = 0;   // the first one too
  std::uint64_t windowOffered_ GUARDED_BY(mutex_) = 0;   // after the first
  std::uint64_t windowReplaced_ GUARDED_BY(mutex_) = 0;  // after the first
  std::uint64_t windowLate_ GUARDED_BY(mutex_) = 0;      // late (see encoded)
  // When the last frame judged at this rung came.
  std::optional<Clock::time_point> lastArrived_ GUARDED_BY(mutex_);
  Clock::duration windowEncoding_ GUARDED_BY(mutex_){};  // of every frame encoded
  Clock::duration windowSlowest_ GUARDED_BY(mutex_){};   // the longest of them
  Clock::duration period_ GUARDED_BY(mutex_) = std::chrono::microseconds(16667);

  // Room for a rung above: how long it has lasted at the full rate, and the
  // rung of the most effort that every window of it had room for.
  Clock::duration room_ GUARDED_BY(mutex_){};
  std::size_t roomFor_ GUARDED_BY(mutex_) = 0;
  // For each rung, how long room must last before a step up to it.
  std::vector<Clock::duration> roomHeld_ GUARDED_BY(mutex_);

  std::optional<Clock::time_point> lastSessionChange_ GUARDED_BY(mutex_);
  // The last step up, while it is on probation, and the rung it went to.
  std::optional<Clock::time_point> lastStepUp_ GUARDED_BY(mutex_);
  std::size_t steppedUpTo_ GUARDED_BY(mutex_) = 0;
};

}  // namespace platform::encoding
