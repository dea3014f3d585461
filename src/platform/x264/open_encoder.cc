#include "platform/x264/open_encoder.h"

#include <vector>

#include "platform/x264/effort_ladder.h"
#include "platform/x264/x264_parameters.h"

namespace platform::x264 {

std::unique_ptr<OpenEncoder> openEncoder(int width, int height,
                                         const encoding::EncoderSettings& settings,
                                         std::size_t rung) {
  x264_param_t parameters;
  if (!makeParameters(parameters, width, height, settings)) return nullptr;
  applyRung(parameters, rung, RungEdits::atOpen);
  auto open = std::make_unique<OpenEncoder>();
  open->encoder = x264_encoder_open(&parameters);
  if (open->encoder == nullptr) return nullptr;

  // The headers hold SPS, PPS and an SEI, each after its 4-byte length.
  // They are taken before the rest of the rung, which changes no header.
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(open->encoder, &nals, &count) < 0) return nullptr;
  std::vector<std::vector<std::uint8_t>> sets;
  for (int type : {NAL_SPS, NAL_PPS}) {
    for (int i = 0; i < count; ++i) {
      if (nals[i].i_type != type || nals[i].i_payload <= 4) continue;
      sets.emplace_back(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
    }
  }
  open->format = std::make_shared<H264FormatDescription>(std::move(sets), 4);
  // Rung 0 opens with the program's settings and is not touched again: a
  // machine with room gets the stream it always had.
  if (rung > 0 && !reconfigure(*open, width, height, settings, rung)) return nullptr;
  return open;
}

bool reconfigure(OpenEncoder& open, int width, int height,
                 const encoding::EncoderSettings& settings, std::size_t rung) {
  x264_param_t parameters;
  if (!makeParameters(parameters, width, height, settings)) return false;
  applyRung(parameters, rung, RungEdits::all);
  return x264_encoder_reconfig(open.encoder, &parameters) == 0;
}

x264_picture_t pictureOf(const ImageBuffer& image) {
  x264_picture_t picture;
  x264_picture_init(&picture);
  picture.img.i_csp = X264_CSP_NV12;
  picture.img.i_plane = 2;
  for (int plane = 0; plane < 2; ++plane) {
    picture.img.plane[plane] = const_cast<std::uint8_t*>(image.plane(plane));
    picture.img.i_stride[plane] = static_cast<int>(image.bytesPerRow(plane));
  }
  return picture;
}

}  // namespace platform::x264
