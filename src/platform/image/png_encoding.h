#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/image_buffer.h"

namespace platform::image {

// The bytes of a whole PNG file (8-bit RGB, no other chunks) showing
// `image`, converted from Y'CbCr with the image's own matrix and range.
// Nothing if the image is empty or too large for PNG, or on any failure of
// the compressor or of memory. Any thread; `image` must not change meanwhile.
std::optional<std::vector<std::uint8_t>> encodePng(const ImageBuffer& image);

// Appends to `out` one zlib stream (header, deflate data, Adler-32) of all
// of `image`'s scanlines (see ScanlineMaker), as the IDAT data of the PNG;
// false on any failure (`out` then holds a part of a stream).
using IdatCompressor =
    std::function<bool(const ImageBuffer& image, std::vector<std::uint8_t>& out)>;

// The same with another compressor than the program's own: the benchmarks
// measure other ways of compressing in the same file.
std::optional<std::vector<std::uint8_t>> encodePng(const ImageBuffer& image,
                                                   const IdatCompressor& compress);

}  // namespace platform::image
