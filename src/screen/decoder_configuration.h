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
// prefix outside 1 to 256 bytes).
std::optional<std::vector<std::uint8_t>> avcC(const platform::FormatDescription& description);

}  // namespace iphone_screen
