#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/format_description.h"

namespace iphone_screen {

// The AVC decoder configuration record (ISO/IEC 14496-15, the contents of an
// MP4 avcC box) of a format description: set 0 as the one SPS, every other
// set as a PPS, no profile extension. None when the platform fails, when
// there are fewer than two sets, or when a value does not fit the record
// (an SPS under 4 bytes, a set over 65,535 bytes, over 256 sets, a length
// prefix that lengthSizeFits refuses).
std::optional<std::vector<std::uint8_t>> avcC(const platform::FormatDescription& description);

// Whether a length prefix of `bytes` before each NAL unit can be stated in
// the record: lengthSizeMinusOne is two bits, and the format admits 1, 2 or
// 4 bytes. Any other value would leave a byte that tells a parent a wrong
// size, and it would split every sample wrongly.
constexpr bool lengthSizeFits(int bytes) { return bytes == 1 || bytes == 2 || bytes == 4; }

// The size of the length prefix before each NAL unit of the samples that
// `description` describes; none when the platform does not give it.
std::optional<int> nalUnitLengthSize(const platform::FormatDescription& description);

}  // namespace iphone_screen
