#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <x264.h>
}

#include "platform/compression_session.h"

namespace platform::x264 {

// The session's properties, as set so far. A new session starts with what
// suits a phone's screen sent live, so that a session given these same
// properties needs no second opening of the encoder: they equal the
// program's own (screen/encoder_properties.h), and a test holds them to it.
struct EncoderSettings {
  bool realTime = true;
  bool allowFrameReordering = false;
  std::string profileLevel = profileH264HighAutoLevel;
  std::int64_t maxKeyFrameIntervalSeconds = 2;  // 0: no limit of its own
  std::int64_t averageBitRate = 8'000'000;      // 0: the encoder's own rate control
  std::int64_t expectedFrameRate = 60;          // 0: none given; see frameRate

  // The rate that x264 counts in and key frames are timed by: the expected
  // rate, or 60 frames per second when none is given.
  std::int64_t frameRate() const { return expectedFrameRate > 0 ? expectedFrameRate : 60; }

  bool operator==(const EncoderSettings&) const = default;
};

// Takes one property into `settings`, or refuses a value of the wrong type
// or out of range with a status other than noErr.
Status applyProperty(EncoderSettings& settings, CompressionProperty key,
                     const PropertyValue& value);

// The x264 parameters for frames of width × height (both even) under
// `settings`: length-prefixed output, parameter sets out of band, silent.
// False when x264 refuses them.
bool makeParameters(x264_param_t& parameters, int width, int height,
                    const EncoderSettings& settings);

// The timescale of the presentation times handed to x264.
inline constexpr std::int64_t timescale = 90000;

}  // namespace platform::x264
