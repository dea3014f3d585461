#include "platform/image_buffer.h"

namespace platform {
namespace {

std::size_t paddedRow(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

}  // namespace

ImageBuffer::ImageBuffer(std::size_t width, std::size_t height, ColourMatrix matrix)
    : width_(width),
      height_(height),
      matrix_(matrix),
      lumaStride_(paddedRow(width)),
      chromaStride_(paddedRow((width + 1) / 2 * 2)),
      luma_(lumaStride_ * height),
      chroma_(chromaStride_ * ((height + 1) / 2)) {}

}  // namespace platform
