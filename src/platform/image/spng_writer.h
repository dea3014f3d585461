#pragma once

#include <memory>

#include "platform/png_writer.h"

namespace platform::image {

// PNG files through libyuv (Y'CbCr to RGB) and encodePng, written whole or
// not at all.
std::shared_ptr<PngWriter> pngWriter();

}  // namespace platform::image
