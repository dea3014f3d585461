#pragma once

#include <cstdint>
#include <vector>

#include "platform/image_buffer.h"

namespace bench {

// libdeflate at `level` (0-12), which compresses one whole buffer and cannot
// flush: the frame's scanlines (platform/image/png_scanlines.h) are made
// whole first (on `threads` threads), then compressed in one call on this
// thread into one zlib stream appended to `out`. False on any failure.
// REQUIRES an image of at least one pixel.
bool appendLibdeflateStream(const platform::ImageBuffer& image, int level, int threads,
                            std::vector<std::uint8_t>& out);

}  // namespace bench
