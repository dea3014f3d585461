#include "platform/x264/warm_up.h"

#include <cstring>
#include <system_error>

#include "platform/thread_name.h"
#include "platform/x264/open_encoder.h"

namespace platform::x264 {
namespace {

// Has a throwaway encoder of width × height, with the default settings,
// encode a key frame and two frames that differ from it, and drops the
// stream: what x264 does once per process, on its first frames, is done.
void encodeThrowawayFrames(int width, int height) {
  const auto open = openEncoder(width, height, encoding::EncoderSettings{}, 0);
  if (open == nullptr) return;
  ImageBuffer image(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
  for (int frame = 0; frame < 3; ++frame) {
    // Rows of a gradient with every seventh pixel off it: texture enough
    // for prediction, transforms and entropy coding to run, cheap to paint.
    for (int plane = 0; plane < 2; ++plane) {
      for (std::size_t y = 0; y < image.rows(plane); ++y) {
        std::uint8_t* row = image.mutablePlane(plane) + y * image.bytesPerRow(plane);
        std::memset(row, static_cast<int>((y * 3 + static_cast<std::size_t>(frame) * 7) & 255),
                    static_cast<std::size_t>(width));
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); x += 7)
          row[x] = static_cast<std::uint8_t>(x ^ y);
      }
    }
    x264_picture_t picture = pictureOf(image);
    picture.i_pts = frame;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t encoded;
    if (x264_encoder_encode(open->encoder, &nals, &count, &picture, &encoded) < 0) return;
  }
}

}  // namespace

WarmUp::WarmUp() {
  try {
    startThread("encoder-warmup", [over = over_] {
      encodeThrowawayFrames(128, 128);
      over->count_down();
    }).detach();
  } catch (const std::system_error&) {
    over_->count_down();  // no thread for it: the first session pays, as it would without
  }
}

}  // namespace platform::x264
