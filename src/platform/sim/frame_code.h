#pragma once

// The frame code: paintPhoneScreen writes each frame's number into the
// status bar as a row of light and dark blocks, which lossy compression
// leaves readable, so that a decoded frame tells which frame it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::sim {

// The code holds the frame number modulo frameCodeModulus.
inline constexpr int frameCodeBits = 12;
inline constexpr std::uint64_t frameCodeModulus = std::uint64_t{1} << frameCodeBits;

// Where the code sits: after the clock in the status bar, one block of
// unit × unit per bit, the lowest bit first, with a light start block.
struct FrameCodeLayout {
  long unit, left, top;
  static FrameCodeLayout of(long width, long height) {
    const long unit = std::max(4L, std::min(width, height) / 40);
    return {unit, 7 * unit, unit};
  }
  long blockLeft(int bit) const { return left + (bit + 1) * unit; }
};

// The frame number that paintPhoneScreen wrote into a frame, read back from
// the frame's luma (also after lossy compression), modulo frameCodeModulus.
// None if no code is there.
std::optional<std::uint64_t> readFrameCode(const std::uint8_t* luma, std::size_t bytesPerRow,
                                           std::size_t width, std::size_t height);

}  // namespace platform::sim
