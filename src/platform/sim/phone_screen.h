#pragma once

#include <cstdint>

#include "platform/image_buffer.h"

namespace platform::sim {

// Paints frame `number` of a simulated phone screen into `image`, in BT.709
// video range: a status bar with a clock and the frame code
// (platform/sim/frame_code.h), a list of cards whose text scrolls, a shape
// that moves, and the frame number in large digits. Mostly still between
// frames, as a phone's screen is, and the same for the same number.
void paintPhoneScreen(ImageBuffer& image, std::uint64_t number);

// A colour in BT.709 video-range Y'CbCr.
struct Colour {
  std::uint8_t y, cb, cr;
};
Colour colourFromRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace platform::sim
