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
//
// Its pixels are either its own (made by the first constructor, writable
// through mutablePlane until it is handed out) or someone else's, wrapped
// without a copy: a capture device's mapped buffer, kept alive by `keepAlive`
// until the last holder of the ImageBuffer lets go, on whichever thread that
// is.
class ImageBuffer {
 public:
  // A buffer of its own for a width × height image; the chroma plane covers
  // the image rounded up to even width and height, as 4:2:0 requires. Rows
  // are padded to a multiple of 64 bytes, as platform pixel buffers are.
  ImageBuffer(std::size_t width, std::size_t height, ColourMatrix matrix = ColourMatrix::bt709);

  // Where someone else's planes lie: the first byte of each and the bytes
  // from one row's start to the next's.
  struct Planes {
    const std::uint8_t* data[2];
    std::size_t bytesPerRow[2];
  };
  // Wraps planes that someone else owns. `keepAlive` holds them (its deleter
  // releases them) and is let go when this buffer is destroyed; it may run
  // on any thread.
  // REQUIRES: `keepAlive` is not null; the planes hold a "420v" image of width × height (luma rows
  // of at least `width` bytes, chroma rows of at least (width + 1) / 2 * 2, for (height + 1) / 2
  // rows) that does not change while `keepAlive` is held.
  ImageBuffer(std::size_t width, std::size_t height, ColourMatrix matrix, const Planes& planes,
              std::shared_ptr<const void> keepAlive);

  // Shared through pointers, never copied: a copy of wrapped planes would
  // hide the copy this type exists to avoid.
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  PixelFormat pixelFormat() const { return PixelFormat::biPlanar420VideoRange; }
  ColourMatrix matrix() const { return matrix_; }
  // Whether the pixels are this buffer's own (and so writable).
  bool ownsPixels() const { return keepAlive_ == nullptr; }

  // Plane 0 is Y' (one byte a pixel), plane 1 is Cb Cr (two bytes a pair of
  // pixels, every second row).
  const std::uint8_t* plane(int index) const { return planes_.data[index == 0 ? 0 : 1]; }
  // REQUIRES: ownsPixels(); a wrapped buffer gives none.
  std::uint8_t* mutablePlane(int index) {
    if (!ownsPixels()) return nullptr;
    return index == 0 ? luma_.data() : chroma_.data();
  }
  std::size_t bytesPerRow(int index) const { return planes_.bytesPerRow[index == 0 ? 0 : 1]; }
  std::size_t rows(int index) const { return index == 0 ? height_ : (height_ + 1) / 2; }

 private:
  std::size_t width_, height_;
  ColourMatrix matrix_;
  std::vector<std::uint8_t> luma_, chroma_;  // the pixels, when they are the buffer's own
  Planes planes_;                            // into luma_ and chroma_, or someone else's
  std::shared_ptr<const void> keepAlive_;    // someone else's pixels; none when owned
};

}  // namespace platform
