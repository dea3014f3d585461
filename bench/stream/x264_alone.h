#pragma once

// libx264 alone on the program's frames, with its settings and at its pace:
// the latency benchmark's peer.

#include <optional>
#include <string>

#include "stream/paced_run.h"

namespace stream_bench {

// The floor under the program's latency: libx264 alone, with the program's
// own settings, encoding the same frames at the same 60 fps pace, with no
// capture, pipe or parent around it. A frame's latency runs from the moment
// it is due and in hand to the end of its encoding: the peer's own reading
// of the frame and waking for it after its due time are not counted, as the
// program's run counts from the handover, the phone having made the frame
// ahead on a thread of its own. A frame that falls due while another is
// encoded waits, and a newer one replaces it (a drop), as in the program.
// Odd sizes are encoded one pixel wider or taller, the last column or row
// repeated, as the program does.
// Prints "DROPPED DROPPED-IN-THE-FIRST-0.5-S REACHED LATENCIES QUALITIES",
// then one latency per line (ms), then the SSIM of each frame it encoded
// against its source frame, measured once the run is over.
int encodeAlone(const std::string& file, int width, int height, double seconds);

// encodeAlone in a process of its own, so that it starts as the program
// does, with none of its memory touched yet, and leaves this process as it
// was (a child's peak memory counts its parent's at the fork). It prints
// only at its end: it has the run's length and a minute more before it is
// taken for stuck. Nothing when it failed.
std::optional<Paced> encoderAlone(const std::string& file, int width, int height, double seconds);

}  // namespace stream_bench
