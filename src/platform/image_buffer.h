#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// The pixel formats that frames come in.
enum class PixelFormat : std::uint32_t {
  // "420v": 8-bit Y'CbCr 4:2:0 in two planes (Y', then interleaved Cb Cr),
  // video range (Y' 16-235, Cb Cr 16-240).
  biPlanar420VideoRange = 0x34323076,
};

// The colour matrix that turns the frame's Y'CbCr back into R'G'B'.
enum class ColourMatrix { bt601, bt709 };

// One frame's image, in the "420v" layout. It is shared, never copied: the
// capture output, the latest-image slot, the encoder and the PNG writer all
// hold the same buffer, and the pixels never change once it is handed out.
class ImageBuffer {
 public:
  // A buffer for a width × height image; the chroma plane covers the image
  // rounded up to even width and height, as 4:2:0 requires. Rows are padded
  // to a multiple of 64 bytes, as platform pixel buffers are.
  ImageBuffer(std::size_t width, std::size_t height, ColourMatrix matrix = ColourMatrix::bt709);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  PixelFormat pixelFormat() const { return PixelFormat::biPlanar420VideoRange; }
  ColourMatrix matrix() const { return matrix_; }

  // Plane 0 is Y' (one byte a pixel), plane 1 is Cb Cr (two bytes a pair of
  // pixels, every second row).
  const std::uint8_t* plane(int index) const { return index == 0 ? luma_.data() : chroma_.data(); }
  std::uint8_t* mutablePlane(int index) { return index == 0 ? luma_.data() : chroma_.data(); }
  std::size_t bytesPerRow(int index) const { return index == 0 ? lumaStride_ : chromaStride_; }
  std::size_t rows(int index) const { return index == 0 ? height_ : (height_ + 1) / 2; }

 private:
  std::size_t width_, height_;
  ColourMatrix matrix_;
  std::size_t lumaStride_, chromaStride_;
  std::vector<std::uint8_t> luma_, chroma_;
};

}  // namespace platform
