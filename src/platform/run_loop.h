#pragma once

#include <chrono>
#include <functional>

namespace platform {

// The main thread's run loop: work that the platform delivers to the main
// thread runs only while the main thread runs this loop.

// Runs the loop until `deadline`, serving delivered work meanwhile, then
// returns. REQUIRES: called on the main thread.
void runMainRunLoopUntil(std::chrono::steady_clock::time_point deadline);

// Runs the loop for ever. REQUIRES: called on the main thread.
[[noreturn]] void runMainRunLoopForever();

// Delivers `work` to the main thread; it runs during a later pass of the
// loop. Safe from any thread.
void performOnMainThread(std::function<void()> work);

}  // namespace platform
