#include "recorder/mp4_writer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "parent/protocol.h"

namespace recorder {
namespace {

constexpr AVRational tick = {1, parent::protocol::recordingTimescale};

std::string describe(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Removes a file that holds no frame, if it is one this writer made: never
// whatever else the path names (a device, a pipe, a link's target).
void removeEmpty(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored)))
    std::filesystem::remove(path, ignored);
}

}  // namespace

Mp4Writer::~Mp4Writer() { abandon(); }

bool Mp4Writer::holds(std::int64_t width, std::int64_t height) {
  // A track's width and height are 16-bit whole numbers.
  return width >= 1 && width <= 65535 && height >= 1 && height <= 65535;
}

bool Mp4Writer::open(const std::string& path, std::int64_t width, std::int64_t height,
                     const std::string& configuration) {
  abandon();
  path_ = path;
  error_.clear();
  errorNumber_ = 0;
  wholeBytes_ = 0;
  framesWritten_ = framesKept_ = 0;
  if (!holds(width, height)) {
    error_ = path + ": an MP4 file cannot hold a picture of " + std::to_string(width) + "x" +
             std::to_string(height);
    return false;
  }
  int result = avformat_alloc_output_context2(&context_, nullptr, "mp4", path.c_str());
  if (result < 0) return failed(result);
  stream_ = avformat_new_stream(context_, nullptr);
  AVCodecParameters* parameters = stream_->codecpar;
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = AV_CODEC_ID_H264;
  parameters->width = static_cast<int>(width);
  parameters->height = static_cast<int>(height);
  parameters->extradata =
      static_cast<std::uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(parameters->extradata, configuration.data(), configuration.size());
  parameters->extradata_size = static_cast<int>(configuration.size());
  stream_->time_base = tick;
  // Each packet leaves the muxer's buffer for the file at once: a fragment
  // is on disk as soon as it is cut, not when a buffer fills.
  context_->flush_packets = 1;

  // The muxer's own fragmenting: an empty index first (the samples' tables
  // go in each fragment), a fragment at each key frame and at least every
  // fragmentSeconds, and each fragment's offsets counted from itself, so a
  // fragment reads without the ones before it.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "empty_moov+frag_keyframe+default_base_moof", 0);
  av_dict_set_int(&options, "frag_duration",
                  std::int64_t{parent::protocol::recordingFragmentSeconds} * AV_TIME_BASE, 0);
  if ((result = avio_open(&context_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    av_dict_free(&options);
    avformat_free_context(context_);
    context_ = nullptr;
    return failed(result);
  }
  result = avformat_write_header(context_, &options);
  av_dict_free(&options);
  if (result >= 0) {
    avio_flush(context_->pb);
    result = context_->pb->error;
  }
  if (result < 0) {
    failed(result);
    removeEmpty(path);
    return false;
  }
  wholeBytes_ = avio_tell(context_->pb);
  return true;
}

bool Mp4Writer::add(const std::string& sample, bool key, std::int64_t time) {
  if (context_ == nullptr) return false;
  if (held_ != nullptr && !writeHeld(time - heldTime_)) return false;
  held_ = av_packet_alloc();
  av_new_packet(held_, static_cast<int>(sample.size()));
  std::memcpy(held_->data, sample.data(), sample.size());
  held_->pts = held_->dts = av_rescale_q(time, tick, stream_->time_base);
  held_->stream_index = stream_->index;
  if (key) held_->flags |= AV_PKT_FLAG_KEY;
  heldTime_ = time;
  return true;
}

bool Mp4Writer::writeHeld(std::int64_t duration) {
  held_->duration = av_rescale_q(duration, tick, stream_->time_base);
  const int result = av_write_frame(context_, held_);
  av_packet_free(&held_);
  if (result < 0) return failed(result);
  // The muxer cuts a fragment before the sample that starts the next one, so
  // a file that grew holds every sample before this one.
  const std::int64_t bytes = avio_tell(context_->pb);
  if (bytes > wholeBytes_) framesKept_ = framesWritten_;
  wholeBytes_ = bytes;
  ++framesWritten_;
  return true;
}

bool Mp4Writer::finish(std::int64_t end) {
  if (context_ == nullptr) return false;
  if (held_ != nullptr && !writeHeld(std::max(end - heldTime_, std::int64_t{1}))) return false;
  // The last fragment first, on its own, so that an index that does not fit
  // on the disk costs only the index.
  int result = av_write_frame(context_, nullptr);
  if (result >= 0) result = context_->pb->error;
  if (result < 0) return failed(result);
  wholeBytes_ = avio_tell(context_->pb);
  framesKept_ = framesWritten_;
  result = av_write_trailer(context_);
  if (result >= 0) {
    avio_flush(context_->pb);
    result = context_->pb->error;
  }
  if (result < 0) return failed(result);
  result = avio_closep(&context_->pb);
  avformat_free_context(context_);
  context_ = nullptr;
  stream_ = nullptr;
  if (result < 0) {
    error_ = path_ + ": " + describe(result);
    errorNumber_ = AVUNERROR(result);
    return false;
  }
  return true;
}

bool Mp4Writer::failed(int code) {
  error_ = path_ + ": " + describe(code);
  errorNumber_ = code < 0 ? AVUNERROR(code) : 0;
  abandon();
  return false;
}

void Mp4Writer::abandon() {
  av_packet_free(&held_);
  if (context_ == nullptr) return;
  if (context_->pb != nullptr) {
    avio_closep(&context_->pb);
    // Whatever a failed write left after the last whole fragment (part of a
    // fragment) would read as a damaged one: the file ends where it was whole.
    // Without a whole fragment it holds no frame, and is not left at all.
    std::error_code ignored;
    if (framesKept_ == 0)
      removeEmpty(path_);
    else
      std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(wholeBytes_), ignored);
  }
  avformat_free_context(context_);
  context_ = nullptr;
  stream_ = nullptr;
}

}  // namespace recorder
