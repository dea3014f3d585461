#include "platform/x264/x264_encoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/x264/effort_ladder.h"
#include "platform/x264/open_encoder.h"
#include "platform/x264/x264_parameters.h"

namespace platform::x264 {
namespace {

constexpr Status encoderFailedErr = -12902;

// x264 needs even sizes for 4:2:0; odd ones are padded by one pixel.
int even(std::int32_t size) { return size + (size & 1); }

class X264Encoder final : public encoding::FrameEncoder {
 public:
  X264Encoder(std::int32_t width, std::int32_t height, std::shared_ptr<WarmUp> warmUp)
      : width_(width), height_(height), warmUp_(std::move(warmUp)) {}

  const encoding::Ladder& ladder() const override { return effortLadder(); }

  // A new encoder each time, since x264 cannot change profile or frame
  // reordering in flight.
  bool open(const encoding::EncoderSettings& settings, std::size_t rung) override {
    warmUp_->wait();
    auto opened = openEncoder(even(width_), even(height_), settings, rung);
    if (opened == nullptr) return false;
    open_ = std::move(opened);
    settings_ = settings;
    return true;
  }

  void takeRung(std::size_t rung) override {
    // Refused parameters leave the encoder as it was: the frames go on at
    // the rung they had.
    reconfigure(*open_, even(width_), even(height_), settings_, rung);
  }

  encoding::Encoded encode(const ImageBuffer& image, MediaTime presentationTime,
                           bool forceKeyFrame) override {
    x264_picture_t picture = pictureOf(padded(image));

    // x264 wants presentation times that rise; equal or falling ones are moved on.
    std::int64_t time = presentationTime.in(timescale);
    if (lastTime_ && time <= *lastTime_) time = *lastTime_ + 1;
    lastTime_ = time;
    picture.i_pts = time;
    if (forceKeyFrame || keyFrameDue(time)) picture.i_type = X264_TYPE_IDR;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t encoded;
    const int bytes = x264_encoder_encode(open_->encoder, &nals, &count, &picture, &encoded);
    if (bytes < 0) return {encoderFailedErr, encodeInfoNone, nullptr};
    if (bytes == 0) return {noErr, encodeInfoFrameDropped, nullptr};
    if (encoded.b_keyframe) lastKeyTime_ = encoded.i_pts;

    // With 4-byte lengths instead of start codes, the NAL units of one
    // picture lie back to back from the first one's payload on.
    auto sample = std::make_shared<SampleBuffer>();
    sample->presentationTime = presentationTime;
    sample->formatDescription = open_->format;
    sample->dataBuffer = std::make_shared<PiecewiseBlockBuffer>(
        std::vector<std::vector<std::uint8_t>>{{nals[0].p_payload, nals[0].p_payload + bytes}});
    AttachmentDictionary attachments;
    if (!encoded.b_keyframe) attachments[notSyncAttachment] = true;
    sample->attachments = AttachmentsArray{attachments};
    return {noErr, encodeInfoNone, std::move(sample)};
  }

 private:
  // Whether the frame at `time` must be a key frame so that key frames stay
  // within the settings' interval (0: no limit) even if the next frame comes
  // on time at their frame rate.
  bool keyFrameDue(std::int64_t time) const {
    const std::int64_t keyFrameSeconds = settings_.maxKeyFrameIntervalSeconds;
    const std::int64_t frameRate = settings_.frameRate();
    if (!lastKeyTime_) return true;
    if (keyFrameSeconds <= 0) return false;
    const std::int64_t limit = keyFrameSeconds * timescale;
    return time - *lastKeyTime_ + timescale / frameRate > limit;
  }

  // The frame itself when its size is even; otherwise a copy one pixel wider
  // or taller, the last column or row repeated.
  const ImageBuffer& padded(const ImageBuffer& image) {
    if (image.width() % 2 == 0 && image.height() % 2 == 0) return image;
    const std::size_t width = image.width(), height = image.height();
    if (!padding_)
      padding_ = std::make_unique<ImageBuffer>(even(width_), even(height_), image.matrix());
    for (std::size_t row = 0; row < padding_->height(); ++row) {
      const std::uint8_t* from = image.plane(0) + std::min(row, height - 1) * image.bytesPerRow(0);
      std::uint8_t* to = padding_->mutablePlane(0) + row * padding_->bytesPerRow(0);
      std::memcpy(to, from, width);
      if (padding_->width() > width) to[width] = from[width - 1];
    }
    for (std::size_t row = 0; row < padding_->rows(1); ++row)
      std::memcpy(padding_->mutablePlane(1) + row * padding_->bytesPerRow(1),
                  image.plane(1) + row * image.bytesPerRow(1), padding_->width());
    return *padding_;
  }

  const std::int32_t width_, height_;
  const std::shared_ptr<WarmUp> warmUp_;
  std::unique_ptr<OpenEncoder> open_;
  encoding::EncoderSettings settings_;  // what open_ was opened with
  std::optional<std::int64_t> lastTime_, lastKeyTime_;
  std::unique_ptr<ImageBuffer> padding_;
};

}  // namespace

std::unique_ptr<encoding::FrameEncoder> x264Encoder(std::int32_t width, std::int32_t height,
                                                    std::shared_ptr<WarmUp> warmUp) {
  return std::make_unique<X264Encoder>(width, height, std::move(warmUp));
}

}  // namespace platform::x264
