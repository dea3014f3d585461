/*
 * Reads the frame number back from a picture's luma by sampling one pixel in each block that
 * FrameCodeLayout places for that picture size.
 */
#include "platform/sim/frame_code.h"

namespace platform::sim {

std::optional<std::uint64_t> readFrameCode(const std::uint8_t* luma, std::size_t bytesPerRow,
                                           std::size_t width, std::size_t height) {
  const auto code = FrameCodeLayout::of(static_cast<long>(width), static_cast<long>(height));
  // Bit 12 would start where bit 11's block ends, so no sample falls outside the picture; a unit
  // of 29 needs a width of 580.
  if (code.blockLeft(frameCodeBits) > static_cast<long>(width) ||
      2 * code.unit > static_cast<long>(height))
    return std::nullopt;
  // The middle of a block, away from edges that compression blurs.
  auto light = [&](long left) {
    const long x = left + code.unit / 2, y = code.top + code.unit / 2;
    return luma[static_cast<std::size_t>(y) * bytesPerRow + static_cast<std::size_t>(x)] > 128;
  };
  // Without the light start block, a dark picture would read as frame 0.
  if (!light(code.left)) return std::nullopt;
  std::uint64_t value = 0;
  for (int bit = 0; bit < frameCodeBits; ++bit)
    if (light(code.blockLeft(bit))) value |= std::uint64_t{1} << bit;
  return value;
}

}  // namespace platform::sim
