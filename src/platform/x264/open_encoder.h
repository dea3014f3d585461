#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <x264.h>
}

#include "platform/encoding/encoder_settings.h"
#include "platform/format_description.h"
#include "platform/image_buffer.h"

namespace platform::x264 {

// One open x264 encoder and the format description of its stream.
struct OpenEncoder {
  x264_t* encoder = nullptr;
  std::shared_ptr<const FormatDescription> format;

  OpenEncoder() = default;
  OpenEncoder(const OpenEncoder&) = delete;
  OpenEncoder& operator=(const OpenEncoder&) = delete;
  ~OpenEncoder() {
    if (encoder != nullptr) x264_encoder_close(encoder);
  }
};

// An encoder for frames of width × height (both even) under `settings`, at
// `rung` of the effort ladder; none when x264 refuses. x264 starts its
// slice threads here, named as the calling thread is.
std::unique_ptr<OpenEncoder> openEncoder(int width, int height,
                                         const encoding::EncoderSettings& settings,
                                         std::size_t rung);

// Has `open` encode from its next frame on at `rung`, reached in place;
// false when x264 refuses the parameters.
bool reconfigure(OpenEncoder& open, int width, int height,
                 const encoding::EncoderSettings& settings, std::size_t rung);

// An x264 picture of `image`'s two NV12 planes, which x264 only reads.
x264_picture_t pictureOf(const ImageBuffer& image);

}  // namespace platform::x264
