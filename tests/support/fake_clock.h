#pragma once

// Time for in-process tests of code that waits, as ninja's VirtualFileSystem
// keeps it: it moves only when ticked, and what was scheduled for a moment
// it passes (the user's answer, a device plugged in, an unplug) runs at that
// moment, on the ticking thread. The fake main run loop ticks it for as
// long as the code under test waits, so a five-second search takes no time.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/main_run_loop.h"

namespace testing_support {

using namespace std::chrono_literals;

class FakeClock {
 public:
  using Duration = std::chrono::nanoseconds;

  // The time since the clock was made.
  Duration now() const { return now_; }

  // Runs `event` when the clock reaches `when`, or at the next tick if that
  // moment has passed. Events of one moment run in the order they were
  // scheduled.
  void at(Duration when, std::function<void()> event);

  // Moves the clock forward by `by`, running each event that falls due on
  // the way at its own moment. An event that ends the process (throws)
  // leaves the clock at that event's moment.
  void tick(Duration by);

  // Moves the clock to the next event, if it is not later than `until`, and
  // runs it; false when there is none.
  bool runNext(Duration until = Duration::max());

 private:
  Duration now_{0};
  std::multimap<Duration, std::function<void()>> events_;
};

// Thrown by FakeMainRunLoop where the program would wait for ever: in
// runForever once no event is left, or in a wait that reaches the horizon.
struct WaitsForever {};

// The main run loop on a FakeClock: each wait ticks the clock by its
// duration. Runs on the test's thread.
class FakeMainRunLoop final : public platform::MainRunLoop {
 public:
  // Past `horizon`, the program is taken to wait for ever.
  explicit FakeMainRunLoop(FakeClock& clock, FakeClock::Duration horizon = 1h)
      : clock_(clock), horizon_(horizon) {}

  void runFor(std::chrono::nanoseconds duration) override;

  // Runs every event still scheduled, at its moment, then throws
  // WaitsForever.
  [[noreturn]] void runForever() override;

  std::vector<FakeClock::Duration> waits;  // each runFor's duration, in order
  bool ranForever = false;

 private:
  FakeClock& clock_;
  const FakeClock::Duration horizon_;
};

// What happened, in order, each entry with the fake time it happened at:
// "0.25 discoverDevices: iPhone". The fakes of one test write to one
// journal, so that a test can check the order across them.
class Journal {
 public:
  explicit Journal(const FakeClock& clock) : clock_(clock) {}

  void note(const std::string& what);

  const std::vector<std::string>& entries() const { return entries_; }

  // The entries that start with `prefix` (after their time), in order.
  std::vector<std::string> only(const std::string& prefix) const;

 private:
  const FakeClock& clock_;
  std::vector<std::string> entries_;
};

}  // namespace testing_support
