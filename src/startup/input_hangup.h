#pragma once

namespace iphone_screen {

// Until the command reader is installed, ends the process with status 0 if
// the parent's end of standard input goes away (it exited or crashed, or
// closed the pipe), as the end of input does once the reader runs. Without
// it, a parent that goes while the user is asked for camera access, or while
// a device is looked for, would leave the program waiting for ever. Nothing
// is read: command lines already sent stay for the reader.
void watchInputHangup();

}  // namespace iphone_screen
