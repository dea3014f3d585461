#pragma once

// The phone's picture inside a capture card's frame. A phone's HDMI adapter
// scales the screen to fit the card's mode and centres it, so a portrait
// phone in a 1920x1080 frame is a picture about 498 pixels wide between two
// black bars: converting, encoding and screenshotting the bars costs most of
// the work and shows the phone smaller than it is. The finder looks at a
// few rows and columns of each frame and gives the rectangle to deliver.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/image_buffer.h"

namespace platform::gstreamer {

// A part of a frame: its first column and row, and its size. Whenever it is
// not the whole frame, x and y are even, so that the chroma plane's offset
// lands on a pair of pixels.
struct PictureRect {
  std::size_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PictureRect&) const = default;
};

// Where a frame's 8-bit Y'CbCr samples lie, whatever its layout (NV12,
// I420, YUY2, ...): each component's first sample, the bytes from one sample
// to the next along a row and from one row to the next, and the chroma's
// subsampling (a shift of the column and the row).
struct FrameView {
  std::size_t width = 0, height = 0;
  const std::uint8_t* luma = nullptr;
  std::size_t lumaStep = 1, lumaStride = 0;
  const std::uint8_t* cb = nullptr;
  const std::uint8_t* cr = nullptr;
  std::size_t chromaStep = 2, chromaStride = 0;
  unsigned chromaShiftX = 1, chromaShiftY = 1;
};

// The view of an NV12 image's planes.
FrameView nv12View(const ImageBuffer::Planes& planes, std::size_t width, std::size_t height);

// What one frame shows of its picture: the rectangle that touches two
// opposite edges of the frame and leaves symmetric black bars beside the
// content, or the whole frame when the content reaches every edge. None
// when the frame is black, or when its content stays away from all four
// edges by like amounts (a dark screen, a video inside a dark app), which
// one frame cannot tell from bars.
std::optional<PictureRect> pictureIn(const FrameView& frame);

// The rectangle to deliver, frame after frame. The first picture found is
// taken at once (until then, the whole frame). After that a new rectangle
// is taken only when it is a real change, seen alike in `stableFrames`
// frames in a row: content came out where the bars were (the phone turned,
// or the picture grew), or a picture that filled the frame turned. Content
// that stays inside the picture changes nothing, whatever shape it takes: a
// dark app is not a smaller or a turned phone. Nor do black frames and
// frames that show no clear picture. A new frame size starts afresh.
// Used by one thread at a time (the capture output's queue).
class PictureFinder {
 public:
  static constexpr int stableFrames = 30;  // half a second at 60 fps

  PictureRect find(const FrameView& frame);

 private:
  std::size_t width_ = 0, height_ = 0;  // the frames' size
  std::optional<PictureRect> taken_;    // the rectangle delivered
  std::optional<PictureRect> coming_;   // a change seen, not yet stable
  int seen_ = 0;                        // frames in a row that showed `coming_`
};

}  // namespace platform::gstreamer
