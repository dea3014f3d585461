#include "platform/image/png_scanlines.h"

#include <libyuv/convert_argb.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform::image {
namespace {

const libyuv::YuvConstants& constantsFor(ColourMatrix matrix) {
  // Video range constants: Y' 16-235 and Cb Cr 16-240 stretch to 0-255.
  return matrix == ColourMatrix::bt709 ? libyuv::kYvuH709Constants : libyuv::kYvuI601Constants;
}

constexpr std::uint8_t filterSub = 1, filterUp = 2, filterPaeth = 4;

// The magnitude of a filtered byte taken as signed, as libpng sums them.
inline unsigned magnitude(std::uint8_t value) { return value < 128 ? value : 256u - value; }

inline std::uint8_t paethPredictor(int left, int above, int aboveLeft) {
  const int towardsLeft =
      std::abs(above - aboveLeft);  // |p - left| for p = left + above - aboveLeft
  const int towardsAbove = std::abs(left - aboveLeft);
  const int towardsCorner = std::abs(left + above - 2 * aboveLeft);
  if (towardsLeft <= towardsAbove && towardsLeft <= towardsCorner)
    return static_cast<std::uint8_t>(left);
  return static_cast<std::uint8_t>(towardsAbove <= towardsCorner ? above : aboveLeft);
}

}  // namespace

ScanlineMaker::ScanlineMaker(const ImageBuffer& image)
    : image_(image),
      scanlineBytes_(1 + image.width() * 3),
      rgb_(image.width() * 3),
      above_(image.width() * 3) {}

bool ScanlineMaker::repeatsRowAbove(std::size_t row) const {
  if (row == 0) return false;
  const std::size_t lumaStride = image_.bytesPerRow(0), chromaStride = image_.bytesPerRow(1);
  const std::uint8_t* luma = image_.plane(0) + row * lumaStride;
  if (std::memcmp(luma, luma - lumaStride, image_.width()) != 0) return false;
  // Rows 2k and 2k+1 share a chroma row; an even row starts a new one.
  if (row % 2 == 1) return true;
  const std::uint8_t* chroma = image_.plane(1) + row / 2 * chromaStride;
  return std::memcmp(chroma, chroma - chromaStride, (image_.width() + 1) / 2 * 2) == 0;
}

void ScanlineMaker::convert(std::size_t row, std::uint8_t* rgb) const {
  // R, G, B in memory order, as PNG stores them: libyuv's NV12-to-RAW, which
  // is its NV21-to-RGB24 with the Cb Cr constants swapped. One row at a time
  // reads its chroma row as the pair of rows would.
  libyuv::NV21ToRGB24Matrix(image_.plane(0) + row * image_.bytesPerRow(0), 0,
                            image_.plane(1) + row / 2 * image_.bytesPerRow(1), 0, rgb, 0,
                            &constantsFor(image_.matrix()), static_cast<int>(image_.width()), 1);
}

void ScanlineMaker::make(std::size_t first, std::size_t last, std::uint8_t* out) {
  const std::size_t rgbBytes = scanlineBytes_ - 1;
  for (std::size_t row = first; row < last; ++row, out += scanlineBytes_) {
    if (repeatsRowAbove(row)) {
      // Row `row - 1` and this one have the same RGB: whichever of them
      // above_ held, it still holds.
      if (aboveRow_ == row - 1) aboveRow_ = row;
      out[0] = filterUp;
      std::memset(out + 1, 0, rgbBytes);
      continue;
    }
    if (row > 0 && aboveRow_ != row - 1) convert(row - 1, above_.data());
    convert(row, rgb_.data());
    filter(row, out);
    std::swap(rgb_, above_);
    aboveRow_ = row;
  }
}

// Writes rgb_ as the scanline of `row`, above_ holding the row above.
void ScanlineMaker::filter(std::size_t row, std::uint8_t* out) {
  const std::size_t rgbBytes = scanlineBytes_ - 1;  // at least one pixel
  const std::uint8_t* __restrict rgb = rgb_.data();
  const std::uint8_t* __restrict above = above_.data();
  std::uint8_t* __restrict filtered = out + 1;

  // SUB, written straight away; the others only summed unless they win.
  unsigned sub = 0;
  for (std::size_t i = 0; i < 3; ++i) sub += magnitude(filtered[i] = rgb[i]);
  for (std::size_t i = 3; i < rgbBytes; ++i)
    sub += magnitude(filtered[i] = static_cast<std::uint8_t>(rgb[i] - rgb[i - 3]));
  out[0] = filterSub;
  if (row == 0) return;  // UP and PAETH would only see zeros above

  unsigned up = 0;
  for (std::size_t i = 0; i < rgbBytes; ++i)
    up += magnitude(static_cast<std::uint8_t>(rgb[i] - above[i]));
  unsigned paeth = 0;
  for (std::size_t i = 0; i < 3; ++i)
    paeth += magnitude(static_cast<std::uint8_t>(rgb[i] - above[i]));
  for (std::size_t i = 3; i < rgbBytes; ++i)
    paeth += magnitude(
        static_cast<std::uint8_t>(rgb[i] - paethPredictor(rgb[i - 3], above[i], above[i - 3])));

  if (up <= paeth && up < sub) {
    for (std::size_t i = 0; i < rgbBytes; ++i)
      filtered[i] = static_cast<std::uint8_t>(rgb[i] - above[i]);
    out[0] = filterUp;
  } else if (paeth < sub) {
    for (std::size_t i = 0; i < 3; ++i) filtered[i] = static_cast<std::uint8_t>(rgb[i] - above[i]);
    for (std::size_t i = 3; i < rgbBytes; ++i)
      filtered[i] =
          static_cast<std::uint8_t>(rgb[i] - paethPredictor(rgb[i - 3], above[i], above[i - 3]));
    out[0] = filterPaeth;
  }
}

}  // namespace platform::image
