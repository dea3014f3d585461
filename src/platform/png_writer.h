#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/image_buffer.h"

namespace platform {

// PNG files of frames, in two steps so that one encoding of a frame can be
// written to several paths.
//
// Threads: both calls may run on any thread, and at the same time as the
// frame's image is encoded by the H.264 encoder (the pixels never change
// once handed out).
class PngWriter {
 public:
  virtual ~PngWriter() = default;

  // The bytes of one PNG file holding `image`, whole and at its own pixel
  // size; none when it cannot be made.
  virtual std::shared_ptr<const std::vector<std::uint8_t>> encode(const ImageBuffer& image) = 0;

  // Writes `png` as the file at `path`, taken as it is, whole or not at all.
  // True exactly when every byte is in the file at the path.
  virtual bool save(std::span<const std::uint8_t> png, const std::string& path) = 0;

  // Both steps for one path.
  bool write(const ImageBuffer& image, const std::string& path) {
    const auto png = encode(image);
    return png != nullptr && save(*png, path);
  }
};

}  // namespace platform
