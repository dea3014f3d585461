#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_buffer.h"

namespace platform::image {

// zlib's deflate of a frame's PNG scanlines (see ScanlineMaker), fed a strip
// of rows at a time so that the frame is never held whole in RGB.
// REQUIRES an image of at least one pixel.

// Appends to `out` one zlib stream (header, deflate data, Adler-32) of all
// of `image`'s scanlines, deflated at `level` (0-9) with `strategy` (Z_RLE,
// ...). False on any failure (`out` then holds a part of a stream).
bool appendZlibStream(const ImageBuffer& image, int level, int strategy,
                      std::vector<std::uint8_t>& out);

// Appends to `out` the raw deflate data (no header, no checksum) of the
// scanlines of rows [first, last), ending with the final block when `last`
// is the image's end and with a sync flush otherwise: the data then ends on
// a byte boundary, so that deflate data of the rows after it can follow on.
// `adler` is carried on over those scanlines (start with 1). False on any
// failure.
bool appendDeflatedRows(const ImageBuffer& image, std::size_t first, std::size_t last, int level,
                        int strategy, std::vector<std::uint8_t>& out, std::uint32_t& adler);

}  // namespace platform::image
