// The governor of the encoder's effort, over a machine made of fake
// timings: no clock of the test's own is read, so every step is exact.

#include "platform/encoding/effort_governor.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace platform::encoding {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

// Rungs as the x264 backend's: two in place, then two that need a session.
Ladder ladder() {
  return Ladder({{"top", 1.00, false},
                 {"in place 1", 0.79, false},
                 {"in place 2", 0.73, false},
                 {"session 3", 0.68, true},
                 {"session 4", 0.65, true}});
}

constexpr Clock::duration period = std::chrono::microseconds(16667);

// A machine that encodes what the governor asks for, as the encoding
// worker and the program do: frames come every `interval`, each takes
// `encoding(at)` at rung 0 scaled by the rung's cost (or by `costs`, where
// a test wants a machine that the ladder mispredicts); a frame that comes
// while the one before is still encoded waits, replacing one that waited;
// a rung the session cannot take in place starts a new session (its first
// frames are not judged), as Screen does when asked.
class Machine {
 public:
  explicit Machine(EffortGovernor& governor) : governor_(governor) {}

  std::vector<double> costs = {1.00, 0.79, 0.73, 0.68, 0.65};

  struct Change {
    Clock::time_point at;
    std::size_t from, to;
    bool newSession;
  };
  std::vector<Change> changes;
  long dropped = 0;

  // Runs for `length` with frames every `interval`; `encoding` gives frame
  // n's encoding time at rung 0, in milliseconds.
  void run(Clock::duration length, Clock::duration interval,
           const std::function<double(long)>& encoding) {
    const auto until = now_ + length;
    Clock::time_point encoderFree = now_;
    std::uint64_t replaced = 0;
    for (; now_ < until; now_ += interval, ++frame_) {
      const auto arrived = now_;
      // A frame that waits for the encoder while the next one comes is
      // replaced by it.
      if (encoderFree > arrived + interval) {
        ++replaced;
        ++dropped;
        continue;
      }
      const auto started = std::max(arrived, encoderFree);
      const auto took =
          std::chrono::duration_cast<Clock::duration>(Ms(encoding(frame_) * costs[rung_]));
      encoderFree = started + took;
      governor_.encoded({.arrived = arrived,
                         .started = started,
                         .finished = encoderFree,
                         .replaced = replaced,
                         .rung = rung_,
                         .sessionFrame = sessionFrame_++,
                         .period = period});
      replaced = 0;
      follow(encoderFree);
    }
  }

  std::size_t rung() const { return rung_; }
  long sessions() const { return sessions_; }
  Clock::time_point now() const { return now_; }

 private:
  // Before the next frame: in place where the ladder allows, otherwise a
  // new session at the governor's rung.
  void follow(Clock::time_point at) {
    const std::size_t wanted = governor_.rung();
    if (wanted == rung_) return;
    const bool newSession = governor_.ladder().needsNewSession(rung_, wanted);
    changes.push_back({at, rung_, wanted, newSession});
    if (newSession) {
      sessionFrame_ = 0;
      ++sessions_;
    }
    rung_ = wanted;
  }

  EffortGovernor& governor_;
  Clock::time_point now_ = Clock::time_point{} + 1h;
  long frame_ = 0;
  std::size_t rung_ = 0;
  std::uint64_t sessionFrame_ = 0;
  long sessions_ = 1;
};

std::function<double(long)> steady(double ms) {
  return [ms](long) { return ms; };
}

TEST(EffortGovernor, AMachineWithRoomNeverLeavesTheTopRung) {
  // Machines with room, from a quiet one to one that only just has it:
  // a key frame twice as slow every 120 frames, a slow first few frames,
  // a phone at 60 and at 30 fps, and frames that come as fast as taken.
  struct Case {
    const char* what;
    Clock::duration interval;
    std::function<double(long)> encoding;
  };
  const Case cases[] = {
      {"quiet, 60 fps", period, steady(9)},
      {"busier, 60 fps", period, steady(14)},
      {"key frames", period, [](long n) { return n % 120 == 0 ? 28.0 : 13.0; }},
      {"the session's first frames", period, [](long n) { return n < 15 ? 45.0 : 11.0; }},
      {"30 fps, slower than a 60 fps period", 2 * period, steady(25)},
      {"a moment of another process now and then", period,
       [](long n) { return n % 50 == 0 ? 40.0 : 12.0; }},
  };
  for (const auto& c : cases) {
    EffortGovernor governor(ladder());
    Machine machine(governor);
    machine.run(120s, c.interval, c.encoding);
    EXPECT_TRUE(machine.changes.empty()) << c.what;
    EXPECT_EQ(governor.rung(), 0u) << c.what;
    EXPECT_EQ(machine.sessions(), 1) << c.what;
  }
}

TEST(EffortGovernor, OneSlowFrameIsNoOverload) {
  EffortGovernor governor(ladder());
  Machine machine(governor);
  machine.run(5s, period, [](long n) { return n == 100 ? 120.0 : 12.0; });
  EXPECT_GT(machine.dropped, 0) << "the slow frame made some frames go";
  EXPECT_TRUE(machine.changes.empty());
}

TEST(EffortGovernor, SustainedOverloadStepsDownAtOnceAsFarAsTheLoadSays) {
  struct Case {
    const char* what;
    double encoding;   // ms per frame at rung 0, at 60 fps
    std::size_t rung;  // where it settles
    bool newSession;   // whether getting there took a new session
  };
  const Case cases[] = {
      // 1.05 of the period: 0.83 at rung 1 is not room enough, 0.77 at 2 is.
      {"a little behind", 17.5, 2, false},
      // 1.2: only the bottom rung gives room (0.78); one session, not two.
      {"half as fast again", 20, 4, true},
      // Far behind: the bottom, even if it is not enough.
      {"far behind", 40, 4, true},
  };
  for (const auto& c : cases) {
    EffortGovernor governor(ladder());
    Machine machine(governor);
    machine.run(20s, period, steady(c.encoding));
    ASSERT_EQ(machine.changes.size(), 1u) << c.what << ": one step, straight to its rung";
    EXPECT_EQ(machine.changes[0].to, c.rung) << c.what;
    EXPECT_EQ(machine.changes[0].newSession, c.newSession) << c.what;
    // The session's first 15 frames (slow ones when far behind), then half
    // a second of falling behind.
    EXPECT_LT(machine.changes[0].at - (Clock::time_point{} + 1h), 1500ms) << c.what;
    EXPECT_EQ(governor.rung(), c.rung) << c.what;
  }
}

TEST(EffortGovernor, FramesThatAreOftenLateStepDownThoughTheirMeanFits) {
  // Another process takes the core at moments: most frames are quick, one
  // in six takes two periods. The mean (0.86) fits; the drops do not.
  EffortGovernor governor(ladder());
  Machine machine(governor);
  machine.run(10s, period, [](long n) { return n % 6 == 0 ? 34.0 : 10.0; });
  ASSERT_FALSE(machine.changes.empty());
  EXPECT_GT(machine.changes[0].to, 0u);
}

TEST(EffortGovernor, StepsUpOnlyAfterSustainedRoomAndThroughANewSession) {
  EffortGovernor governor(ladder());
  Machine machine(governor);
  machine.run(10s, period, steady(20));  // behind: down to the bottom
  ASSERT_EQ(governor.rung(), 4u);
  const auto roomFrom = machine.now();
  machine.run(3900ms, period, steady(6));  // room again, for less than 4 s
  EXPECT_EQ(governor.rung(), 4u) << "room for under 4 s is not sustained";
  machine.run(1s, period, steady(6));
  EXPECT_EQ(governor.rung(), 0u) << "room enough for the top, in one step";
  ASSERT_EQ(machine.changes.size(), 2u);
  EXPECT_TRUE(machine.changes[1].newSession);
  // 4 s of room, the first window of it straddling the change of load.
  EXPECT_GE(machine.changes[1].at - roomFrom, 3500ms);
}

TEST(EffortGovernor, RoomForAnIntermediateRungStepsUpOnlyThatFar) {
  EffortGovernor governor(ladder());
  Machine machine(governor);
  machine.run(10s, period, steady(20));
  ASSERT_EQ(governor.rung(), 4u);
  // 15 ms at rung 0: 0.90 of the period at 0, 0.71 at 1, 0.66 at 2, 0.61
  // at 3: room (at most 0.65) for rung 3 only.
  machine.run(30s, period, steady(15));
  EXPECT_EQ(governor.rung(), 3u);
}

TEST(EffortGovernor, AStillScreenLooksNeitherFastNorSlow) {
  {
    // After a step down, a still screen's frames, seconds apart and cheap,
    // show no room.
    EffortGovernor governor(ladder());
    Machine machine(governor);
    machine.run(10s, period, steady(20));
    ASSERT_EQ(governor.rung(), 4u);
    machine.run(120s, 2s, steady(3));
    EXPECT_EQ(governor.rung(), 4u);
  }
  {
    // On the top rung, a still screen's rare frames, each slower than a
    // 60 fps period, are no overload.
    EffortGovernor governor(ladder());
    Machine machine(governor);
    machine.run(120s, 500ms, steady(40));
    EXPECT_TRUE(machine.changes.empty());
  }
}

TEST(EffortGovernor, ASourceAt30FpsStepsBackUpOnceTheMachineHasRoom) {
  // A capture card's 30 fps mode: frames two 60 fps periods apart, at its
  // full rate. Behind, then with room for minutes: back to the top rung.
  EffortGovernor governor(ladder());
  Machine machine(governor);
  machine.run(5s, 2 * period, steady(40));
  ASSERT_GT(governor.rung(), 0u);
  machine.run(300s, 2 * period, steady(4));
  EXPECT_EQ(governor.rung(), 0u);
}

TEST(EffortGovernor, AMachineBetweenTwoRungsSettlesOnTheLowerOneAndStaysThere) {
  // Just too slow for rung 0 (1.0 of the period), with room at rung 1
  // (0.79) but not the room a step up asks for: one step, and no other.
  EffortGovernor governor(ladder());
  Machine machine(governor);
  machine.run(600s, period, steady(16.7));
  ASSERT_EQ(machine.changes.size(), 1u);
  EXPECT_EQ(machine.changes[0].to, 1u);
}

TEST(EffortGovernor, AStepUpThatFailsIsTriedAgainLessAndLessOften) {
  // A machine that the ladder mispredicts: below rung 0 it is much faster
  // (half, where the ladder says 0.79 to 0.65), so the rungs below look like
  // room for rung 0, which then falls behind.
  EffortGovernor governor(ladder());
  Machine machine(governor);
  machine.costs = {1.00, 0.50, 0.50, 0.50, 0.50};
  machine.run(600s, period, steady(17));
  std::vector<Clock::time_point> stepsUp, sessions;
  for (const auto& change : machine.changes) {
    if (change.to == 0) stepsUp.push_back(change.at);
    if (change.newSession) sessions.push_back(change.at);
  }
  ASSERT_GE(stepsUp.size(), 3u) << "it does try again";
  EXPECT_LE(stepsUp.size(), 14u) << "after 4, 8, 16, 32 s of room, then about once a minute";
  for (std::size_t i = 2; i < stepsUp.size(); ++i)
    EXPECT_GE(stepsUp[i] - stepsUp[i - 1], stepsUp[i - 1] - stepsUp[i - 2] - 2s)
        << "the tries come no more often than before";
  for (std::size_t i = 1; i < sessions.size(); ++i)
    EXPECT_GE(sessions[i] - sessions[i - 1], 3s) << "one new session per 3 s at most";
}

TEST(EffortGovernor, AtMostOneNewSessionPer3sWhateverTheLoadDoes) {
  // The load swings between far behind and idle every second and a half.
  EffortGovernor governor(ladder());
  Machine machine(governor);
  machine.run(300s, period, [](long n) { return (n / 90) % 2 == 0 ? 40.0 : 2.0; });
  std::vector<Clock::time_point> sessions;
  for (const auto& change : machine.changes)
    if (change.newSession) sessions.push_back(change.at);
  ASSERT_FALSE(sessions.empty());
  for (std::size_t i = 1; i < sessions.size(); ++i)
    EXPECT_GE(sessions[i] - sessions[i - 1], 3s) << "session " << i;
}

TEST(EffortGovernor, FramesOfARungLeftBehindAndANewSessionsFirstFramesAreNotJudged) {
  EffortGovernor governor(ladder());
  const auto start = Clock::time_point{} + 1h;
  // Slow frames said to be at rung 2 while the governor is at 0: stale.
  for (int n = 0; n < 300; ++n) {
    const auto at = start + n * period;
    governor.encoded({.arrived = at,
                      .started = at,
                      .finished = at + 40ms,
                      .rung = 2,
                      .sessionFrame = static_cast<std::uint64_t>(100 + n),
                      .period = period});
  }
  EXPECT_EQ(governor.rung(), 0u);
  // A session's first 15 frames, however slow: not judged.
  for (int n = 0; n < 15; ++n) {
    const auto at = start + 10s + n * period;
    governor.encoded({.arrived = at,
                      .started = at,
                      .finished = at + 40ms,
                      .rung = 0,
                      .sessionFrame = static_cast<std::uint64_t>(n),
                      .period = period});
  }
  EXPECT_EQ(governor.rung(), 0u);
}

}  // namespace
}  // namespace platform::encoding
