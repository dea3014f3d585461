#include "recorder/mp4_writer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace recorder {
namespace {

// Samples keep the time they were read at, not a count of frames: a phone
// sends a frame only when its screen changes, and frames may be dropped, so
// gaps are real and kept. Times are counted in frames of the phone's 60 Hz
// screen, the finest that a sample can be apart from the one before; two
// samples read within one such frame (a burst after the pipe stalled) are
// one frame apart, since no screen showed them closer. Players and ffmpeg,
// which take the frame rate from the times they find, then see a steady
// 60 Hz with gaps, never two samples at one time.
constexpr AVRational screenFrame = {1, 60};

std::string describe(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

Mp4Writer::~Mp4Writer() { close(); }

bool Mp4Writer::open(const std::string& path, int width, int height,
                     const std::string& configuration) {
  close();
  int result = avformat_alloc_output_context2(&context_, nullptr, "mp4", path.c_str());
  if (result < 0) {
    error_ = describe(result);
    return false;
  }
  stream_ = avformat_new_stream(context_, nullptr);
  AVCodecParameters* parameters = stream_->codecpar;
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = AV_CODEC_ID_H264;
  parameters->width = width;
  parameters->height = height;
  parameters->extradata =
      static_cast<std::uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(parameters->extradata, configuration.data(), configuration.size());
  parameters->extradata_size = static_cast<int>(configuration.size());
  stream_->time_base = screenFrame;

  if ((result = avio_open(&context_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0 ||
      (result = avformat_write_header(context_, nullptr)) < 0) {
    error_ = path + ": " + describe(result);
    if (context_->pb != nullptr) avio_closep(&context_->pb);
    avformat_free_context(context_);
    context_ = nullptr;
    return false;
  }
  lastFrame_ = -1;
  return true;
}

bool Mp4Writer::add(const std::string& sample, bool key, std::int64_t microseconds) {
  if (context_ == nullptr) return false;
  const std::int64_t arrival = av_rescale_q(microseconds, {1, 1000000}, screenFrame);
  const std::int64_t frame = lastFrame_ < 0 ? arrival : std::max(arrival, lastFrame_ + 1);
  lastFrame_ = frame;
  AVPacket* packet = av_packet_alloc();
  av_new_packet(packet, static_cast<int>(sample.size()));
  std::memcpy(packet->data, sample.data(), sample.size());
  packet->pts = packet->dts = av_rescale_q(frame, screenFrame, stream_->time_base);
  // The last sample's duration, which no later arrival tells.
  packet->duration = av_rescale_q(1, screenFrame, stream_->time_base);
  packet->stream_index = stream_->index;
  if (key) packet->flags |= AV_PKT_FLAG_KEY;
  const int result = av_write_frame(context_, packet);
  av_packet_free(&packet);
  if (result < 0) error_ = describe(result);
  return result >= 0;
}

bool Mp4Writer::close() {
  if (context_ == nullptr) return true;
  const bool written = av_write_trailer(context_) == 0;
  avio_closep(&context_->pb);
  avformat_free_context(context_);
  context_ = nullptr;
  stream_ = nullptr;
  return written;
}

}  // namespace recorder
