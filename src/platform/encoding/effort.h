#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::encoding {

using Clock = std::chrono::steady_clock;

// One setting of an encoder's effort. Rung 0 is the stream as it is on a
// machine with room to spare; each rung below it costs less CPU per frame,
// and gives up a little of the picture for it.
struct Rung {
  std::string name;
  // CPU per frame against rung 0's, as measured on phone frames.
  double cost = 1;
  // Reaching this rung from the one above needs a new encoder session;
  // otherwise the encoder takes it in place, from its next frame.
  bool newSession = false;
};

// An encoder's rungs, from the most effort (0) down.
class Ladder {
 public:
  explicit Ladder(std::vector<Rung> rungs) : rungs_(std::move(rungs)) {}

  std::size_t size() const { return rungs_.size(); }
  std::size_t bottom() const { return rungs_.size() - 1; }
  const Rung& operator[](std::size_t rung) const { return rungs_[rung]; }

  // Whether an encoder at rung `from` needs a new session to be at `to`:
  // every step up does (what a lower rung turned off does not come back in
  // place), and so does a step down past a rung that needs one.
  bool needsNewSession(std::size_t from, std::size_t to) const {
    if (to < from) return true;
    for (std::size_t rung = from + 1; rung <= to; ++rung)
      if (rungs_[rung].newSession) return true;
    return false;
  }

  // The rung nearest `to` that an encoder at `from` reaches in place.
  std::size_t inPlaceToward(std::size_t from, std::size_t to) const {
    std::size_t reached = from;
    while (reached < to && !rungs_[reached + 1].newSession) ++reached;
    return reached;
  }

 private:
  std::vector<Rung> rungs_;
};

// What the encoding worker saw of one frame it encoded.
struct FrameTiming {
  Clock::time_point arrived;   // when it was handed to the session
  Clock::time_point started;   // when its encoding began
  Clock::time_point finished;  // when its encoding ended
  // Frames that came after the previous encoded one and were replaced in
  // the pending slot before the worker could take them: dropped.
  std::uint64_t replaced = 0;
  std::size_t rung = 0;            // the rung it was encoded at
  std::uint64_t sessionFrame = 0;  // its place in its session, from 0
  // The period of the session's expected frame rate.
  Clock::duration period = std::chrono::microseconds(16667);
};

// The rung that frames are encoded at, one for the process, shared by its
// encoder sessions: a new session starts at the rung the last one reached.
// Any thread.
class Effort {
 public:
  virtual ~Effort() = default;

  // The rung frames should be encoded at from now on.
  virtual std::size_t rung() = 0;

  // One frame encoded (the encoding worker's thread).
  virtual void encoded(const FrameTiming& timing) = 0;
};

}  // namespace platform::encoding
