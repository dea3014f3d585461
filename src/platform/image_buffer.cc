/*
 * Sets up a frame's two planes, over zeroed memory of its own or memory held elsewhere.
 */
#include "platform/image_buffer.h"

#include <utility>

namespace platform {
namespace {

// Rounds up: 1170 gives 1216, 64 stays 64.
std::size_t paddedRow(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

}  // namespace

// planes_ is declared after luma_ and chroma_, so both vectors are already allocated when their
// pointers are taken.
ImageBuffer::ImageBuffer(std::size_t width, std::size_t height, ColourMatrix matrix)
    : width_(width),
      height_(height),
      matrix_(matrix),
      luma_(paddedRow(width) * height),
      chroma_(paddedRow((width + 1) / 2 * 2) * ((height + 1) / 2)),
      planes_{{luma_.data(), chroma_.data()}, {paddedRow(width), paddedRow((width + 1) / 2 * 2)}} {}

ImageBuffer::ImageBuffer(std::size_t width, std::size_t height, ColourMatrix matrix,
                         const Planes& planes, std::shared_ptr<const void> keepAlive)
    : width_(width),
      height_(height),
      matrix_(matrix),
      planes_(planes),
      keepAlive_(std::move(keepAlive)) {}

}  // namespace platform
