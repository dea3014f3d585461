#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/image_buffer.h"

namespace platform::image {

// Which deflate implementation compresses the PNG's pixels.
enum class Deflater { zlib, libdeflate };

// How the PNG's pixels are compressed (see png_deflate.h for each way).
struct PngCompression {
  Deflater deflater;
  int level;     // zlib: 0 to 9; libdeflate: 0 to 12
  int strategy;  // zlib's strategy: Z_DEFAULT_STRATEGY, Z_RLE, ...; unused by libdeflate
  int threads;   // zlib: pieces compressed at once; libdeflate: threads converting the rows
};

// What the program uses, chosen by measurement (see the .cc file and the
// screenshot benchmark).
PngCompression screenCompression();

// The bytes of a whole PNG file (8-bit RGB, no other chunks) showing
// `image`, converted from Y'CbCr with the image's own matrix and range.
// Nothing if the image is empty or too large for PNG, or on any failure of
// the compressor or of memory. Any thread; `image` must not change meanwhile.
std::optional<std::vector<std::uint8_t>> encodePng(
    const ImageBuffer& image, const PngCompression& compression = screenCompression());

}  // namespace platform::image
