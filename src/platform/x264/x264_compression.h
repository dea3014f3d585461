#pragma once

#include <functional>
#include <memory>

#include "platform/compression_session.h"
#include "platform/encoding/effort.h"

namespace platform::x264 {

// How the sessions' effort follows the machine.
struct Adapting {
  // False: every session keeps the program's own settings, as libx264 does
  // for ffmpeg at the same settings; for a benchmark that compares the two
  // at equal effort. The product always adapts.
  bool follows = true;
  // The process's effort; none: a governor of the backend's own over
  // x264's ladder (x264/effort_ladder.h). A test gives one it drives.
  std::shared_ptr<encoding::Effort> effort;
  // Told, on the encoder's thread, of each session's first frame at each
  // rung: its presentation time and the rung. For a test device's log.
  std::function<void(MediaTime, std::size_t)> rungTaken;
};

// H.264 compression sessions over libx264, in place of a hardware encoder.
//
// With realTime set, as the program sets it, the encoder keeps real time as
// a hardware encoder's real-time mode does: when frames come faster than it
// encodes them, it steps its effort down a ladder of x264 settings (in
// place, from the next frame, where x264 allows it; otherwise by asking for
// a new session), and back up through a new session once the machine has
// had room for a while. A machine with room never leaves the top rung: its
// stream is the one these settings always gave. The rung belongs to the
// backend, so a new session (a new size) starts at the rung the last one
// reached.
//
// Frames whose width or height is odd (which 4:2:0 H.264 cannot crop to) are
// encoded one pixel wider or taller, with the last column or row repeated:
// the stream then carries the even size, the picture is whole, and the extra
// column or row is a copy of its neighbour. The frames are taken as BT.709,
// video range, and the stream's VUI says so.
std::shared_ptr<CompressionSessions> compressionSessions(Adapting adapting = {});

}  // namespace platform::x264
