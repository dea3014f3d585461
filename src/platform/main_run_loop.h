#pragma once

#include <chrono>

namespace platform {

// The main thread's run loop. Work that the platform delivers to the main
// thread runs only while the main thread runs this loop, so the main thread
// waits by running it. The core takes no time of its own: its waits are the
// loop's, so a stand-in may keep time by a clock of its own.
class MainRunLoop {
 public:
  virtual ~MainRunLoop() = default;

  // Runs the loop for `duration`, serving delivered work meanwhile, then
  // returns.
  // REQUIRES: the main thread.
  virtual void runFor(std::chrono::nanoseconds duration) = 0;

  // Runs the loop for the rest of the process.
  // REQUIRES: the main thread.
  [[noreturn]] virtual void runForever() = 0;
};

}  // namespace platform
