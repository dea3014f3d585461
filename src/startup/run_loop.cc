/*
 * Turns a wait in seconds into a steady-clock deadline for the platform's main run loop, so
 * wall-clock changes don't affect its length.
 */
#include "startup/run_loop.h"

#include <chrono>

#include "platform/run_loop.h"

namespace iphone_screen {

void runMainLoop(double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
  platform::runMainRunLoopUntil(until);
}

void runMainLoopForever() { platform::runMainRunLoopForever(); }

}  // namespace iphone_screen
