#pragma once

#include <cstdint>
#include <string>

#include "platform/compression_session.h"

namespace platform::encoding {

// A session's properties, as set so far. A new session starts with what
// suits a phone's screen sent live, so that a session given these same
// properties needs no second opening of its encoder: they equal the
// program's own (screen/encoder_properties.h), and a test holds them to it.
struct EncoderSettings {
  bool realTime = true;
  bool allowFrameReordering = false;
  std::string profileLevel = profileH264HighAutoLevel;
  std::int64_t maxKeyFrameIntervalSeconds = 2;  // 0: no limit of its own
  std::int64_t averageBitRate = 8'000'000;      // 0: the encoder's own rate control
  std::int64_t expectedFrameRate = 60;          // 0: none given; see frameRate

  // The rate that the encoder counts in and key frames are timed by: the
  // expected rate, or 60 frames per second when none is given.
  std::int64_t frameRate() const { return expectedFrameRate > 0 ? expectedFrameRate : 60; }

  bool operator==(const EncoderSettings&) const = default;
};

// Takes one property into `settings`, or refuses a value of the wrong type
// or out of range with a status other than noErr.
Status applyProperty(EncoderSettings& settings, CompressionProperty key,
                     const PropertyValue& value);

}  // namespace platform::encoding
