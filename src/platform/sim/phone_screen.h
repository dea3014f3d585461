#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/image_buffer.h"

namespace platform::sim {

// Paints frame `number` of a simulated phone screen into `image`, in BT.709
// video range: a status bar with a clock, a list of cards whose text scrolls,
// a shape that moves, and the frame number in large digits. Mostly still
// between frames, as a phone's screen is, and the same for the same number.
void paintPhoneScreen(ImageBuffer& image, std::uint64_t number);

// The frame number that paintPhoneScreen wrote into a frame's status bar as
// a row of light and dark blocks, read back from the frame's luma (also after
// lossy compression), modulo frameCodeModulus. None if no code is there.
inline constexpr std::uint64_t frameCodeModulus = 1 << 12;
std::optional<std::uint64_t> readFrameCode(const std::uint8_t* luma, std::size_t bytesPerRow, std::size_t width,
                                           std::size_t height);

// A colour in BT.709 video-range Y'CbCr.
struct Colour {
  std::uint8_t y, cb, cr;
};
Colour colourFromRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace platform::sim
