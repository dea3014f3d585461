#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_buffer.h"

namespace platform::image {

// The PNG scanlines of a frame: each row as a filter byte and its filtered
// R, G, B bytes, converted from Y'CbCr with the frame's own matrix (video
// range) by libyuv.
//
// A row whose Y'CbCr repeats the row above converts to the same RGB, so it
// is written as UP and all zeros without being converted at all: most rows of
// a phone's screen are such. Any other row takes whichever of SUB, UP and
// PAETH gives the smallest sum of magnitudes (libpng's heuristic). On the
// simulated phone's frames, choosing among those three gave the same files
// as choosing among all five filters, a fifth to over a third smaller than
// SUB for every row that is not a repeat, which had left some frames at 1.7x
// libpng's size.
//
// One maker per thread: it keeps two rows of scratch space. The image must
// outlive it and must not change.
class ScanlineMaker {
 public:
  explicit ScanlineMaker(const ImageBuffer& image);

  // Bytes of one scanline: the filter byte and three bytes a pixel.
  std::size_t scanlineBytes() const { return scanlineBytes_; }

  // Writes the scanlines of rows [first, last) to `out`, which has room for
  // (last - first) * scanlineBytes() bytes. Any rows of the image: each
  // scanline depends only on the frame. Runs of rows are quickest in order,
  // one after the other.
  void make(std::size_t first, std::size_t last, std::uint8_t* out);

 private:
  bool repeatsRowAbove(std::size_t row) const;
  void convert(std::size_t row, std::uint8_t* rgb) const;
  void filter(std::size_t row, std::uint8_t* out);

  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  const ImageBuffer& image_;
  const std::size_t scanlineBytes_;
  std::vector<std::uint8_t> rgb_;    // the row being filtered, converted
  std::vector<std::uint8_t> above_;  // the RGB of row aboveRow_
  std::size_t aboveRow_ = none;
};

}  // namespace platform::image
