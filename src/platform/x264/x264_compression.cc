#include "platform/x264/x264_compression.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <latch>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "platform/thread_name.h"
#include "platform/x264/encoder_settings.h"

namespace platform::x264 {
namespace {

constexpr Status invalidSessionErr = -12903;
constexpr Status encoderFailedErr = -12902;

// x264 needs even sizes for 4:2:0; odd ones are padded by one pixel.
int even(std::int32_t size) { return size + (size & 1); }

struct Frame {
  std::shared_ptr<const ImageBuffer> image;
  MediaTime presentationTime;
  bool forceKeyFrame = false;
  OutputHandler handler;
};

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

std::unique_ptr<OpenEncoder> openEncoder(int width, int height, const EncoderSettings& settings) {
  x264_param_t parameters;
  if (!makeParameters(parameters, width, height, settings)) return nullptr;
  auto open = std::make_unique<OpenEncoder>();
  open->encoder = x264_encoder_open(&parameters);
  if (open->encoder == nullptr) return nullptr;

  // The headers hold SPS, PPS and an SEI, each after its 4-byte length.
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
  return open;
}

// An x264 picture of `image`'s two NV12 planes, which x264 only reads.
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

// Has a throwaway encoder of width × height, with the default settings,
// encode a key frame and two frames that differ from it, and drops the
// stream: what x264 does once per process, on its first frames, is done.
void encodeThrowawayFrames(int width, int height) {
  const auto open = openEncoder(width, height, EncoderSettings{});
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

// The first x264 encoder of a process pays for more than its own frames:
// the library's code is paged in and its tables are made on first use. At
// 1320x2868 that took the opening from about 2 ms to 8 to 15, and the first
// three frames from about 16, 17 and 11 ms to 25, 47 and 19, while the
// phone's first frames waited. A small encoder fed a few frames when the
// backend is made pays for it before the phone streams. Sessions wait for it
// before they open their own, so that no two x264 encoders open at once.
//
// Its thread is detached: the program ends with _exit and never destroys
// its backends, so a thread left to be joined would stay unjoined for the
// process's whole life (ThreadSanitizer reports it as a leak at every end).
// It holds the latch with the object, which may go first; the object still
// waits for it, so that backends made and dropped leave no warm-up running.
class WarmUp {
 public:
  WarmUp() {
    try {
      startThread("encoder-warmup", [over = over_] {
        encodeThrowawayFrames(128, 128);
        over->count_down();
      }).detach();
    } catch (const std::system_error&) {
      over_->count_down();  // no thread for it: the first session pays, as it would without
    }
  }

  WarmUp(const WarmUp&) = delete;
  WarmUp& operator=(const WarmUp&) = delete;

  ~WarmUp() { wait(); }

  void wait() { over_->wait(); }

 private:
  const std::shared_ptr<std::latch> over_ = std::make_shared<std::latch>(1);
};

// The encoder's state and work, shared by the session and its worker
// thread, so that it outlives whichever of the two lets go last: the session
// may be dropped on the worker itself, by an output handler that held the
// last reference to whatever owned it.
//
// Every x264 encoder of a session is opened on its worker, never on the
// thread that makes or prepares the session: x264 starts its own threads
// when an encoder opens, and they take the name of the thread that opened
// it, so a profiler shows their work as the encoder's and not as the work
// of the capture's frames queue.
class Encoding {
 public:
  Encoding(std::int32_t width, std::int32_t height, std::shared_ptr<WarmUp> warmUp)
      : width_(width), height_(height), warmUp_(std::move(warmUp)) {}

  // The worker thread's life: opens the encoder with the default settings,
  // tells waitUntilOpen how that went, then encodes until stopped.
  void run() {
    warmUp_->wait();
    auto opened = openEncoder(even(width_), even(height_), applied_);
    const bool ready = opened != nullptr;
    open_ = std::move(opened);
    {
      MutexLock lock(mutex_);
      opened_ = ready;
    }
    answered_.notifyAll();
    if (ready) serve();
  }

  // Whether the worker could open an encoder at the session's size. Any
  // thread but the worker.
  bool waitUntilOpen() {
    MutexLock lock(mutex_);
    while (!opened_) answered_.wait(mutex_);
    return *opened_;
  }

  Status setProperty(CompressionProperty key, const PropertyValue& value) {
    MutexLock lock(mutex_);
    return applyProperty(wanted_, key, value);
  }

  // Has the worker apply the properties set so far (reopening its encoder
  // if they changed) and waits for it, unless the session is stopped first.
  Status prepareToEncodeFrames() {
    MutexLock lock(mutex_);
    if (invalidated_) return invalidSessionErr;
    reopenAsked_ = true;
    wake_.notifyOne();
    while (reopenAsked_ && !invalidated_) answered_.wait(mutex_);
    return reopenAsked_ ? invalidSessionErr : reopenStatus_;
  }

  Status encodeFrame(std::shared_ptr<const ImageBuffer> image, MediaTime presentationTime,
                     bool forceKeyFrame, OutputHandler handler) {
    if (image == nullptr || image->width() != static_cast<std::size_t>(width_) ||
        image->height() != static_cast<std::size_t>(height_)) {
      handler(paramErr, encodeInfoNone, nullptr);
      return paramErr;
    }
    OutputHandler dropped;
    {
      MutexLock lock(mutex_);
      if (invalidated_) return invalidSessionErr;
      if (pending_.size() == maxPending) {
        // A key frame that was asked for is asked of the frame that takes
        // the dropped one's place.
        forceKeyFrame = forceKeyFrame || pending_.front().forceKeyFrame;
        dropped = std::move(pending_.front().handler);
        pending_.pop_front();
      }
      pending_.push_back(
          Frame{std::move(image), presentationTime, forceKeyFrame, std::move(handler)});
    }
    wake_.notifyOne();
    if (dropped) dropped(noErr, encodeInfoFrameDropped, nullptr);
    return noErr;
  }

  // Stops taking frames and drops those waiting; a frame being encoded
  // finishes, and its handler runs.
  void stop() {
    {
      MutexLock lock(mutex_);
      invalidated_ = true;
      pending_.clear();
    }
    wake_.notifyOne();
    answered_.notifyAll();
  }

 private:
  // Encodes frames, and applies new properties when asked, until stopped.
  void serve() {
    // The frame last encoded keeps its image until the next one is taken: a
    // capture device that sends its next frame once an image is let go
    // would otherwise find the waiting frame not yet taken, and replace it.
    std::optional<Frame> encoded;
    for (;;) {
      std::optional<Frame> frame;
      std::optional<EncoderSettings> changed;
      bool asked = false;
      {
        MutexLock lock(mutex_);
        while (!invalidated_ && pending_.empty() && !reopenAsked_) wake_.wait(mutex_);
        if (invalidated_) return;
        if (!pending_.empty()) {
          frame = std::move(pending_.front());
          pending_.pop_front();
        }
        // Properties set since the encoder was opened apply from the next
        // frame on, also when no one asked for them.
        if (!(wanted_ == applied_)) changed = wanted_;
        asked = reopenAsked_;
      }
      const Status status = changed ? reopen(*changed) : noErr;
      if (asked) {
        {
          MutexLock lock(mutex_);
          reopenStatus_ = status;
          reopenAsked_ = false;
        }
        answered_.notifyAll();
      }
      if (!frame) continue;
      encoded.reset();
      encode(*frame);
      encoded = std::move(frame);
    }
  }

  // Reopens the encoder with `wanted`, since x264 cannot change profile or
  // frame reordering in flight. The worker thread only.
  Status reopen(const EncoderSettings& wanted) {
    auto reopened = openEncoder(even(width_), even(height_), wanted);
    if (reopened == nullptr) return encoderFailedErr;
    open_ = std::move(reopened);
    applied_ = wanted;
    return noErr;
  }

  // Encodes one frame and calls its handler, on the worker thread.
  void encode(Frame& frame) {
    const OpenEncoder& open = *open_;
    x264_picture_t picture = pictureOf(padded(*frame.image));

    // x264 wants presentation times that rise; equal or falling ones are moved on.
    std::int64_t time = frame.presentationTime.in(timescale);
    if (lastTime_ && time <= *lastTime_) time = *lastTime_ + 1;
    lastTime_ = time;
    picture.i_pts = time;
    if (frame.forceKeyFrame || keyFrameDue(time)) picture.i_type = X264_TYPE_IDR;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t encoded;
    const int bytes = x264_encoder_encode(open.encoder, &nals, &count, &picture, &encoded);
    if (bytes < 0) {
      frame.handler(encoderFailedErr, encodeInfoNone, nullptr);
      return;
    }
    if (bytes == 0) {
      frame.handler(noErr, encodeInfoFrameDropped, nullptr);
      return;
    }
    if (encoded.b_keyframe) lastKeyTime_ = encoded.i_pts;

    // With 4-byte lengths instead of start codes, the NAL units of one
    // picture lie back to back from the first one's payload on.
    auto sample = std::make_shared<SampleBuffer>();
    sample->presentationTime = frame.presentationTime;
    sample->formatDescription = open.format;
    sample->dataBuffer = std::make_shared<PiecewiseBlockBuffer>(
        std::vector<std::vector<std::uint8_t>>{{nals[0].p_payload, nals[0].p_payload + bytes}});
    AttachmentDictionary attachments;
    if (!encoded.b_keyframe) attachments[notSyncAttachment] = true;
    sample->attachments = AttachmentsArray{attachments};
    frame.handler(noErr, encodeInfoNone, std::move(sample));
  }

  // Whether the frame at `time` must be a key frame so that key frames stay
  // within the settings' interval (0: no limit) even if the next frame comes
  // on time at their frame rate.
  bool keyFrameDue(std::int64_t time) const {
    const std::int64_t keyFrameSeconds = applied_.maxKeyFrameIntervalSeconds;
    const std::int64_t frameRate = applied_.frameRate();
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

  Mutex mutex_;
  CondVar wake_;      // for the worker: a frame, a property change or the end
  CondVar answered_;  // for the session's caller: the encoder opened or reopened
  // Frames waiting for the encoder, at most maxPending; when one more comes
  // the oldest is dropped. One: a second waiting frame rode out a slow key
  // frame without a drop when measured, but doubled the 99th percentile of
  // latency for everything after it.
  static constexpr std::size_t maxPending = 1;
  std::deque<Frame> pending_ GUARDED_BY(mutex_);
  bool invalidated_ GUARDED_BY(mutex_) = false;
  EncoderSettings wanted_ GUARDED_BY(mutex_);      // as set by setProperty
  std::optional<bool> opened_ GUARDED_BY(mutex_);  // none until the first open is over
  bool reopenAsked_ GUARDED_BY(mutex_) = false;    // by prepareToEncodeFrames
  Status reopenStatus_ GUARDED_BY(mutex_) = noErr;

  // The worker thread only.
  std::unique_ptr<OpenEncoder> open_;
  EncoderSettings applied_;  // what open_ was opened with
  std::optional<std::int64_t> lastTime_, lastKeyTime_;
  std::unique_ptr<ImageBuffer> padding_;
};

class X264Session final : public CompressionSession {
 public:
  X264Session(std::int32_t width, std::int32_t height, std::shared_ptr<WarmUp> warmUp)
      : work_(std::make_shared<Encoding>(width, height, std::move(warmUp))) {
    worker_ = startThread("encoder", [encoding = work_] { encoding->run(); });
  }

  // Whether the session can encode: its worker opened an encoder.
  bool open() { return work_->waitUntilOpen(); }

  ~X264Session() override {
    invalidate();
    // Dropped by one of its own output handlers: the worker cannot wait for
    // itself. It holds the encoding and ends once that handler returns.
    if (worker_.joinable()) worker_.detach();
  }

  Status setProperty(CompressionProperty key, const PropertyValue& value) override {
    return work_->setProperty(key, value);
  }

  Status prepareToEncodeFrames() override { return work_->prepareToEncodeFrames(); }

  Status encodeFrame(std::shared_ptr<const ImageBuffer> image, MediaTime presentationTime,
                     MediaTime, const FrameProperties& properties, OutputHandler handler) override {
    // The frame's handler may drop the session, and the worker the
    // encoding, before encodeFrame has returned from waking the worker: the
    // encoding lives until it has.
    const auto work = work_;
    return work->encodeFrame(std::move(image), presentationTime, properties.forceKeyFrame,
                             std::move(handler));
  }

  void invalidate() override {
    work_->stop();
    // Waits for a frame being encoded, and its handler, to finish: after
    // this, nothing of the session is delivered.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }

 private:
  const std::shared_ptr<Encoding> work_;
  std::thread worker_;
};

class X264Sessions final : public CompressionSessions {
 public:
  std::shared_ptr<CompressionSession> create(std::int32_t width, std::int32_t height) override {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    std::shared_ptr<X264Session> session;
    try {
      session = std::make_shared<X264Session>(width, height, warmUp_);
    } catch (const std::system_error&) {
      return nullptr;  // the system refused the session its worker thread
    }
    if (!session->open()) return nullptr;  // its worker has ended, and is joined
    return session;
  }

 private:
  const std::shared_ptr<WarmUp> warmUp_ = std::make_shared<WarmUp>();
};

}  // namespace

std::shared_ptr<CompressionSessions> compressionSessions() {
  return std::make_shared<X264Sessions>();
}

}  // namespace platform::x264
