#pragma once

namespace iphone_screen {

// Starts the stream: sets up the output stream, builds a capture session
// whose frames go to the one Screen on framesQueue, watches for the device
// being unplugged, starts the session, and installs the command reader on
// standard input. Ends the process when the device cannot be opened.
// REQUIRES: `device` set.
void startCapture();

// Ends the process with the "no-iphone" report when `device` is
// disconnected.
void watchUnplug();

}  // namespace iphone_screen
