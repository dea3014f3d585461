#pragma once

#include <memory>

#include "platform/png_writer.h"

namespace platform::image {

// PNG files of frames: encoded from Y'CbCr in memory (libyuv's matrices,
// zlib), and written whole or not at all (platform/whole_file.h).
std::shared_ptr<PngWriter> pngWriter();

}  // namespace platform::image
