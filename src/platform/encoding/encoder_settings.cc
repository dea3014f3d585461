/*
 * Checks one property value for its type and range, then stores it in the settings; the encoding
 * worker later compares these with what its encoder was opened with.
 */
#include "platform/encoding/encoder_settings.h"

namespace platform::encoding {
namespace {

template <typename T>
const T* valueOf(const PropertyValue& value) {
  return std::get_if<T>(&value);
}

}  // namespace

// Each case checks before it assigns, so a refused value leaves `settings` as they were.
Status applyProperty(EncoderSettings& settings, CompressionProperty key,
                     const PropertyValue& value) {
  // The variant holds one alternative, so at most one of these is non-null; nothing is converted,
  // and a bool given for a number is refused.
  const auto* flag = valueOf<bool>(value);
  const auto* number = valueOf<std::int64_t>(value);
  const auto* text = valueOf<std::string>(value);
  switch (key) {
    case CompressionProperty::realTime:
      if (flag == nullptr) return paramErr;
      settings.realTime = *flag;
      return noErr;
    case CompressionProperty::allowFrameReordering:
      if (flag == nullptr) return paramErr;
      settings.allowFrameReordering = *flag;
      return noErr;
    case CompressionProperty::profileLevel:
      if (text == nullptr || *text != profileH264HighAutoLevel) return paramErr;
      settings.profileLevel = *text;
      return noErr;
    case CompressionProperty::maxKeyFrameIntervalDuration:
      // 0 passes here, but not for the bit rate or frame rate below.
      if (number == nullptr || *number < 0 || *number > 3600) return paramErr;
      settings.maxKeyFrameIntervalSeconds = *number;
      return noErr;
    case CompressionProperty::averageBitRate:
      if (number == nullptr || *number < 1000 || *number > 2'000'000'000) return paramErr;
      settings.averageBitRate = *number;
      return noErr;
    case CompressionProperty::expectedFrameRate:
      if (number == nullptr || *number < 1 || *number > 1000) return paramErr;
      settings.expectedFrameRate = *number;
      return noErr;
  }
  // Reached only by a key that matches no case.
  return paramErr;
}

}  // namespace platform::encoding
