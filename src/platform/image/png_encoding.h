#pragma once

#include <cstdio>

#include "platform/image_buffer.h"

namespace platform::image {

// How the PNG's pixels are compressed.
struct PngCompression {
  int level;     // zlib level, 0 to 9
  int strategy;  // zlib strategy: Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, ...
  int filters;   // the row filters libspng may choose from (SPNG_FILTER_CHOICE_...), or screenFilters
};

// A filter per row, chosen for screen content without trying each filter:
// UP for a row that repeats the one above it, SUB for any other.
inline constexpr int screenFilters = -1;

// What the program uses, chosen by measurement on phone screens (see the
// screenshot benchmark): SUB and UP turn flat areas and repeated rows into
// runs of zeros, and zlib's fastest level compresses those nearly as well as
// its default at a fraction of the time.
PngCompression screenCompression();

// Encodes `image` as an 8-bit RGB PNG into `file`, converting two rows at a
// time from Y'CbCr with the image's own matrix and range, so that no
// full-frame RGB copy is made. False on any failure of the encoder or the
// file.
bool encodePng(const ImageBuffer& image, std::FILE* file, const PngCompression& compression);

}  // namespace platform::image
