#pragma once

#include <cstdint>
#include <vector>

#include "platform/image_buffer.h"

namespace platform::image {

// The compressors of a PNG's pixel data. Each appends to `out` one zlib
// stream (header, deflate data, Adler-32) of all of `image`'s scanlines (see
// ScanlineMaker), as the IDAT data of the PNG, and is false on any failure
// (`out` then holds a part of a stream). REQUIRES an image of at least one
// pixel.

// zlib's deflate at `level` (0-9) with `strategy` (Z_RLE, ...), fed a strip
// of rows at a time so that the frame is never held whole in RGB. With
// `pieces` > 1, the rows are cut into that many pieces compressed at once,
// each on its own thread and from an empty history, and joined into the one
// stream that PNG allows: every piece but the last ends on a byte boundary
// with a sync flush (an empty stored block), so the next piece's blocks
// follow on, and the pieces' Adler-32s are combined.
bool appendZlibStream(const ImageBuffer& image, int level, int strategy, int pieces,
                      std::vector<std::uint8_t>& out);

// libdeflate at `level` (0-12), which compresses one whole buffer and cannot
// flush: the scanlines are made whole first (on `threads` threads), then
// compressed in one call on this thread.
bool appendLibdeflateStream(const ImageBuffer& image, int level, int threads,
                            std::vector<std::uint8_t>& out);

}  // namespace platform::image
