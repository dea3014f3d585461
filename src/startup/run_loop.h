#pragma once

namespace iphone_screen {

// Runs the main thread's run loop for `seconds`, serving what the platform
// delivers to the main thread meanwhile: a wait that keeps the main thread
// working. Main thread only.
void runMainLoop(double seconds);

// Runs the main thread's run loop for ever. Main thread only.
void runMainLoopForever();

}  // namespace iphone_screen
