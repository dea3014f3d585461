#pragma once

#include <cstdint>

extern "C" {
#include <x264.h>
}

#include "platform/encoding/encoder_settings.h"

namespace platform::x264 {

// The x264 parameters for frames of width × height (both even) under
// `settings`: length-prefixed output, parameter sets out of band, silent.
// False when x264 refuses them. They are those of the ladder's top rung
// (x264/effort_ladder.h), the stream of a machine with room to spare.
bool makeParameters(x264_param_t& parameters, int width, int height,
                    const encoding::EncoderSettings& settings);

// The timescale of the presentation times handed to x264.
inline constexpr std::int64_t timescale = 90000;

}  // namespace platform::x264
