#pragma once

#include <cstdint>

namespace platform {

// A point or span of media time: value / timescale seconds.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;  // 0 marks an invalid time

  bool valid() const { return timescale > 0; }
  // The same time in another timescale, rounded down.
  std::int64_t in(std::int64_t otherTimescale) const;

  static MediaTime invalid() { return {}; }
};

inline std::int64_t MediaTime::in(std::int64_t otherTimescale) const {
  if (!valid()) return 0;
  // Whole seconds and the remainder apart, so that large values do not overflow.
  const std::int64_t whole = value / timescale, rest = value % timescale;
  return whole * otherTimescale + rest * otherTimescale / timescale;
}

}  // namespace platform
