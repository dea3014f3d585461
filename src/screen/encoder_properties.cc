/*
 * Keeps one table of encoder settings, built on the first call and then shared by reference, for
 * Screen::start to apply to each session.
 */
#include "screen/encoder_properties.h"

#include <cstdint>

namespace iphone_screen {

const std::unordered_map<platform::CompressionProperty, platform::PropertyValue>&
encoderProperties() {
  using platform::CompressionProperty;
  // The map has no fixed order, so no setting may depend on another being applied before it.
  static const std::unordered_map<CompressionProperty, platform::PropertyValue> properties = {
      {CompressionProperty::realTime, true},
      {CompressionProperty::allowFrameReordering, false},
      {CompressionProperty::profileLevel, platform::profileH264HighAutoLevel},
      {CompressionProperty::maxKeyFrameIntervalDuration, std::int64_t{2}},
      {CompressionProperty::averageBitRate, std::int64_t{8'000'000}},
      {CompressionProperty::expectedFrameRate, std::int64_t{60}},
  };
  return properties;
}

}  // namespace iphone_screen
