#pragma once

#include <string>

#include "platform/image_buffer.h"

namespace platform {

// Writes frames as PNG files.
class PngWriter {
 public:
  virtual ~PngWriter() = default;

  // Writes `image`, whole and at its own pixel size, as one PNG image at
  // `path`, taken as it is. True exactly when the file has been written.
  virtual bool write(const ImageBuffer& image, const std::string& path) = 0;
};

}  // namespace platform
