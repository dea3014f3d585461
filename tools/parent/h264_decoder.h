#pragma once

// Decodes the program's H.264 samples with libavcodec, as a parent would:
// the configuration record as extradata, each sample as one packet. Used by
// the tests and the benchmarks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image_buffer.h"

extern "C" struct AVCodecContext;

namespace parent {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> y, cb, cr;  // planar 4:2:0, rows packed
};

class H264Decoder {
 public:
  // False from ok() when libavcodec refuses the record.
  explicit H264Decoder(const std::string& configurationRecord);
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  bool ok() const { return context_ != nullptr; }

  // Decodes one sample; none when libavcodec reports any error or gives no
  // picture for it (the streams have no reordering, so every sample gives
  // its picture at once).
  std::optional<Picture> decode(const std::string& sample);

 private:
  AVCodecContext* context_ = nullptr;
};

// The peak signal-to-noise ratio, in dB, of the decoded picture against the
// source frame over the frame's own width and height, all three planes.
double psnr(const Picture& decoded, const platform::ImageBuffer& source);

// The structural similarity (SSIM) of the decoded picture's luma against
// the source frame's, over the frame's own width and height, as x264 and
// ffmpeg measure it: 8×8 windows every 4 pixels, averaged. 1 is the same
// picture.
double ssim(const Picture& decoded, const platform::ImageBuffer& source);

// The H.264 NAL unit types of a length-prefixed sample, or none if the
// lengths do not add up to the sample exactly.
std::optional<std::vector<int>> nalUnitTypes(const std::string& sample);

}  // namespace parent
