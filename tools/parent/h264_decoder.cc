/*
 * Decodes H.264 samples with libavcodec and measures how close the pictures come to their source.
 * The constructor opens the decoder from a configuration record, decode turns a sample into a
 * Picture of tightly packed planes, and psnr and ssim compare that Picture with the image buffer
 * it was encoded from. Samples must be decoded in stream order, since the context carries
 * reference pictures from one call to the next. nalUnitTypes needs no decoder: it walks the length
 * prefixes of a sample.
 */
#include "parent/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace parent {

H264Decoder::H264Decoder(const std::string& configurationRecord) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // libavcodec may read past the end of the data, so it requires zeroed padding there. The memory
  // must come from its own allocator because avcodec_free_context frees it.
  context->extradata = static_cast<std::uint8_t*>(
      av_mallocz(configurationRecord.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(context->extradata, configurationRecord.data(), configurationRecord.size());
  context->extradata_size = static_cast<int>(configurationRecord.size());
  context->thread_count = 1;
  // Low delay and a single thread keep the decoder from holding pictures back, so decode can
  // expect a sample's picture straight after sending it.
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Any damage is an error, not a concealed picture.
  context->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    // context_ is not set here, and decode gives none while it is null.
    avcodec_free_context(&context);
    return;
  }
  context_ = context;
}

H264Decoder::~H264Decoder() { avcodec_free_context(&context_); }

std::optional<Picture> H264Decoder::decode(const std::string& sample) {
  if (context_ == nullptr) return std::nullopt;
  AVPacket* packet = av_packet_alloc();
  av_new_packet(packet, static_cast<int>(sample.size()));
  std::memcpy(packet->data, sample.data(), sample.size());
  const int sent = avcodec_send_packet(context_, packet);
  av_packet_free(&packet);
  if (sent < 0) return std::nullopt;

  AVFrame* frame = av_frame_alloc();
  std::optional<Picture> picture;
  // Anything but an undamaged 4:2:0 planar frame gives none, since the copies below rely on that
  // layout.
  if (avcodec_receive_frame(context_, frame) == 0 && frame->decode_error_flags == 0 &&
      frame->format == AV_PIX_FMT_YUV420P) {
    Picture decoded;
    decoded.width = frame->width;
    decoded.height = frame->height;
    // Rows in a frame can be padded, with linesize larger than the width. Copying row by row drops
    // the padding, so row r of a plane starts at r * w.
    auto copy = [&](int plane, int w, int h, std::vector<std::uint8_t>& to) {
      to.resize(static_cast<std::size_t>(w) * h);
      for (int row = 0; row < h; ++row)
        std::memcpy(to.data() + static_cast<std::size_t>(row) * w,
                    frame->data[plane] + row * frame->linesize[plane], w);
    };
    copy(0, frame->width, frame->height, decoded.y);
    // Chroma is halved rounding up: a width of 5 has 3 chroma samples.
    copy(1, (frame->width + 1) / 2, (frame->height + 1) / 2, decoded.cb);
    copy(2, (frame->width + 1) / 2, (frame->height + 1) / 2, decoded.cr);
    picture = std::move(decoded);
  }
  av_frame_free(&frame);
  return picture;
}

// Squared errors of luma and chroma go into one mean, weighted by sample count: a 4×4 picture
// gives 16 luma and 8 chroma samples. The loops follow the source's size, so the decoded picture
// must be at least as large.
double psnr(const Picture& decoded, const platform::ImageBuffer& source) {
  double squared = 0;
  std::size_t count = 0;
  const std::size_t width = source.width(), height = source.height();
  for (std::size_t row = 0; row < height; ++row) {
    const std::uint8_t* original = source.plane(0) + row * source.bytesPerRow(0);
    const std::uint8_t* got = decoded.y.data() + row * decoded.width;
    for (std::size_t x = 0; x < width; ++x) squared += std::pow(original[x] - got[x], 2.0);
    count += width;
  }
  const std::size_t chromaWidth = (decoded.width + 1) / 2;
  for (std::size_t row = 0; row < (height + 1) / 2; ++row) {
    // The source interleaves Cb and Cr in one plane, while the decoded picture has a plane for
    // each.
    const std::uint8_t* pairs = source.plane(1) + row * source.bytesPerRow(1);
    for (std::size_t x = 0; x < (width + 1) / 2; ++x) {
      squared += std::pow(pairs[2 * x] - decoded.cb[row * chromaWidth + x], 2.0);
      squared += std::pow(pairs[2 * x + 1] - decoded.cr[row * chromaWidth + x], 2.0);
      count += 2;
    }
  }
  const double mse = squared / static_cast<double>(count);
  // Identical pictures would divide by zero, so 100 stands for them. An error of 1 in every sample
  // gives a mean of 1 and about 48.1 dB.
  return mse == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double ssim(const Picture& decoded, const platform::ImageBuffer& source) {
  // Sums over 4×4 blocks first, then each window is four neighbouring
  // blocks: a quarter of the work of summing every window's 64 pixels.
  struct Sums {
    std::int64_t x = 0, y = 0, xx = 0, yy = 0, xy = 0;
  };
  // Pixels beyond the last whole block are left out: a width of 1170 makes 292 blocks, or 1168
  // pixels.
  const std::size_t across = std::min<std::size_t>(source.width(), decoded.width) / 4;
  const std::size_t down = std::min<std::size_t>(source.height(), decoded.height) / 4;
  // A window needs two blocks each way; with fewer the divisor at the end could be zero.
  if (across < 2 || down < 2) return 0;
  std::vector<Sums> blocks(across * down);
  for (std::size_t row = 0; row < down * 4; ++row) {
    const std::uint8_t* original = source.plane(0) + row * source.bytesPerRow(0);
    const std::uint8_t* got = decoded.y.data() + row * static_cast<std::size_t>(decoded.width);
    Sums* line = blocks.data() + row / 4 * across;
    for (std::size_t x = 0; x < across * 4; ++x) {
      const int a = original[x], b = got[x];
      Sums& sums = line[x / 4];
      sums.x += a;
      sums.y += b;
      sums.xx += a * a;
      sums.yy += b * b;
      sums.xy += a * b;
    }
  }
  // These constants keep the quotient defined for black or flat windows, where means or variances
  // are zero.
  constexpr double c1 = 0.01 * 255 * 0.01 * 255, c2 = 0.03 * 255 * 0.03 * 255;
  double total = 0;
  for (std::size_t by = 0; by + 1 < down; ++by) {
    for (std::size_t bx = 0; bx + 1 < across; ++bx) {
      Sums window;
      // Windows are 8×8 pixels and step by one block, so neighbours overlap by half.
      for (const std::size_t at : {by * across + bx, by * across + bx + 1, (by + 1) * across + bx,
                                   (by + 1) * across + bx + 1}) {
        window.x += blocks[at].x;
        window.y += blocks[at].y;
        window.xx += blocks[at].xx;
        window.yy += blocks[at].yy;
        window.xy += blocks[at].xy;
      }
      const double mx = static_cast<double>(window.x) / 64, my = static_cast<double>(window.y) / 64;
      // The variance is the mean of the squares less the square of the mean. For identical
      // pictures vx, vy and cxy agree, and the window scores 1.
      const double vx = static_cast<double>(window.xx) / 64 - mx * mx;
      const double vy = static_cast<double>(window.yy) / 64 - my * my;
      const double cxy = static_cast<double>(window.xy) / 64 - mx * my;
      total += (2 * mx * my + c1) * (2 * cxy + c2) / ((mx * mx + my * my + c1) * (vx + vy + c2));
    }
  }
  // 4 by 4 blocks, for example, give 3 * 3 = 9 windows.
  return total / static_cast<double>((across - 1) * (down - 1));
}

std::optional<std::vector<int>> nalUnitTypes(const std::string& sample) {
  std::vector<int> types;
  std::size_t at = 0;
  while (at < sample.size()) {
    // A unit needs its four length bytes and at least one byte to take the type from.
    if (sample.size() - at < 5) return std::nullopt;
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<std::uint8_t>(sample[at + i]);
    // Subtracting from the size, rather than adding to the offset, keeps a huge length from
    // overflowing the check.
    if (length == 0 || sample.size() - at - 4 < length) return std::nullopt;
    // The type is the low five bits: for 00 00 00 02 65 88 the length is 2, the type is 0x65 &
    // 0x1F = 5, and the next unit starts at offset 6.
    types.push_back(sample[at + 4] & 0x1F);
    at += 4 + length;
  }
  return types;
}

}  // namespace parent
