#pragma once

#include <cstdint>
#include <vector>

#include "platform/image_buffer.h"

namespace bench {

// The program's zlib stream (platform/image/zlib_stream.h) cut into
// `pieces` runs of rows compressed at once, each on its own thread and from
// an empty history, and joined into the one stream that PNG allows: every
// piece but the last ends on a byte boundary with a sync flush (an empty
// stored block), so the next piece's blocks follow on, and the pieces'
// Adler-32s are combined. Appends the stream to `out`; false on any failure.
// REQUIRES an image of at least one pixel.
bool appendZlibStreamInPieces(const platform::ImageBuffer& image, int level, int strategy,
                              int pieces, std::vector<std::uint8_t>& out);

}  // namespace bench
