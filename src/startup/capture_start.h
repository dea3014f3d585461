#pragma once

namespace iphone_screen {

// Starts the stream: sets up the output stream, builds a capture session
// whose frames go to the one Screen on framesQueue, watches for the device
// being unplugged, starts the session, and installs the command reader on
// standard input. Ends the process when the device cannot be opened, or
// when the session cannot capture once started.
// REQUIRES: `device` set.
void startCapture();

// Ends the process with the "no-iphone" report when `device` is
// disconnected.
void watchUnplug();

// Ends the process with the "failed" report, the platform's description as
// its detail, when `session` cannot capture once started: the report of a
// device that cannot be opened, which is what a device whose frames cannot
// be negotiated or decoded is to the user.
void watchRuntimeErrors();

}  // namespace iphone_screen
