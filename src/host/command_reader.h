#pragma once

#include <cstddef>
#include <string>

#include "host/protocol_limits.h"
#include "platform/file_handle.h"

namespace iphone_screen {

// The longest line the reader runs, in bytes before its line feed. No path
// comes near it (paths stop at a few kilobytes); a longer line is dropped,
// whole, as it arrives, so a parent that never ends its line cannot make the
// buffer grow without bound, and the lines after it are read as usual.
inline constexpr std::size_t maxLineBytes = protocol::commandLineBytes;

// What has arrived on standard input after the last complete line. Emptied
// by the capture start before the reader is installed; afterwards used by
// readCommands alone, whose calls never overlap.
struct Given {
  std::string bytes;      // the start of a line whose end has not arrived
  bool overlong = false;  // that line passed maxLineBytes: its bytes are dropped,
                          // all but the last, which may be a carriage return
};
extern Given given;

// The readability handler of standard input. Reads what is there; at the end
// of input ends the process with status 0 (an unfinished last line is never
// run). Every complete line goes in order: "png " and a path submits a
// screenshot of the path to framesQueue without waiting for it to run, but
// first waits, reading nothing, while too many requests are unanswered (see
// unanswered_requests.h), and ends the process with status 0 if the input
// hangs up meanwhile; the line "keyframe" asks the Screen for a key frame
// (Screen::requestKeyFrame, which queues nothing); any other line is ignored. A line feed right
// after a carriage return does not end a line. Ill-formed UTF-8 in a line becomes U+FFFD.
void readCommands(platform::FileHandle& input);

}  // namespace iphone_screen
