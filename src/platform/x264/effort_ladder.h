#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <x264.h>
}

#include "platform/encoding/effort.h"

namespace platform::x264 {

// The rungs of x264's effort, from the program's own settings (rung 0)
// down, cheapest change first: what x264_encoder_reconfig takes on the next
// frame, then what needs a new encoder. The measurements that chose them
// are in docs/benchmarks.md.
const encoding::Ladder& effortLadder();

// What of the ladder applies when an encoder opens at a rung, and what when
// one takes a rung in place.
enum class RungEdits {
  // Only what x264 fixes when it opens (adaptive quantization, weighted
  // prediction, CABAC): the rest is taken in place right after, so that a
  // session opened at any rung states the same High profile and 8×8
  // transform in its parameter sets as rung 0's.
  atOpen,
  // Everything of the rung, for x264_encoder_reconfig.
  all,
};

// Edits `parameters` (made by makeParameters) to `rung`.
void applyRung(x264_param_t& parameters, std::size_t rung, RungEdits edits);

}  // namespace platform::x264
