#include "platform/encoding/encoding_worker.h"

#include <atomic>
#include <optional>
#include <system_error>

#include "platform/latest_slot.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "platform/thread_name.h"

namespace platform::encoding {
namespace {

constexpr Status invalidSessionErr = -12903;
constexpr Status encoderFailedErr = -12902;

struct Frame {
  std::shared_ptr<const ImageBuffer> image;
  MediaTime presentationTime;
  bool forceKeyFrame = false;
  OutputHandler handler;
  Clock::time_point arrived;
  std::uint64_t replaced = 0;  // the frames it replaced in the slot, one after another
};

// What a frame that takes a dropped one's place takes over from it: a key
// frame asked of the dropped frame is asked of this one, so that a request
// is never lost to a drop; and the count of frames dropped before it.
void takeOver(Frame& newer, const Frame& dropped) {
  newer.forceKeyFrame = newer.forceKeyFrame || dropped.forceKeyFrame;
  newer.replaced = dropped.replaced + 1;
}

}  // namespace

// The session's state and work, shared by the session and its worker
// thread, so that it outlives whichever of the two lets go last: the
// session may be dropped on the worker itself, by an output handler that
// held the last reference to whatever owned it.
class EncodingWorker::Work {
 public:
  Work(std::unique_ptr<FrameEncoder> encoder, std::int32_t width, std::int32_t height,
       Adaptation adaptation)
      : encoder_(std::move(encoder)),
        ladder_(encoder_->ladder()),
        width_(width),
        height_(height),
        adaptation_(std::move(adaptation)),
        openedAt_(adaptation_.effort ? adaptation_.effort->rung() : 0) {}

  // The worker thread's life: opens the encoder with the default settings,
  // tells waitUntilOpen how that went, then encodes until stopped.
  void run() {
    const bool ready = encoder_->open(applied_, openedAt_);
    {
      MutexLock lock(mutex_);
      opened_ = ready;
    }
    answered_.notifyAll();
    if (ready) serve();
  }

  // Whether the worker could open its encoder. Any thread but the worker.
  bool waitUntilOpen() {
    MutexLock lock(mutex_);
    while (!opened_) answered_.wait(mutex_);
    return *opened_;
  }

  Status setProperty(CompressionProperty key, const PropertyValue& value) {
    MutexLock lock(mutex_);
    return applyProperty(wanted_, key, value);
  }

  // Has the worker apply the properties set so far (opening its encoder
  // again if they changed) and waits for it, unless the session is stopped
  // first.
  Status prepareToEncodeFrames() {
    {
      MutexLock lock(mutex_);
      if (invalidated_) return invalidSessionErr;
      reopenAsked_ = true;
    }
    pending_.interrupt();
    MutexLock lock(mutex_);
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
    auto put = pending_.put(
        Frame{std::move(image), presentationTime, forceKeyFrame, std::move(handler), Clock::now()},
        takeOver);
    if (!put.accepted) return invalidSessionErr;
    if (put.dropped) put.dropped->handler(noErr, encodeInfoFrameDropped, nullptr);
    return noErr;
  }

  // Stops taking frames and drops the one waiting, without a call; a frame
  // being encoded finishes, and its handler runs.
  void stop() {
    {
      MutexLock lock(mutex_);
      invalidated_ = true;
    }
    pending_.close();
    answered_.notifyAll();
  }

  // Whether the effort's rung is one this session cannot take in place
  // from the rung it is at: above it, or past a rung that needs a session.
  // The thread that hands frames over.
  bool wantsNewSession() const {
    if (!adaptation_.effort || !adapts_.load()) return false;
    return ladder_.needsNewSession(rungNow_.load(), adaptation_.effort->rung());
  }

 private:
  // Encodes frames, and applies new properties when asked, until stopped.
  void serve() {
    // The frame last encoded keeps its image until the next one is taken: a
    // capture device that sends its next frame once an image is let go
    // would otherwise find the waiting frame not yet taken, and replace it.
    std::optional<Frame> encoded;
    for (;;) {
      std::optional<Frame> frame = pending_.waitAndTake();
      if (pending_.closed()) return;
      applySettings();
      if (!frame) continue;
      encoded.reset();
      takeRung();
      encode(*frame);
      encoded = std::move(frame);
    }
  }

  // Properties set since the encoder was opened apply from the next frame
  // on, also when no one asked for them; an ask is answered.
  void applySettings() {
    std::optional<EncoderSettings> changed;
    bool asked = false;
    {
      MutexLock lock(mutex_);
      if (!(wanted_ == applied_)) changed = wanted_;
      asked = reopenAsked_;
    }
    Status status = noErr;
    if (changed) {
      // Settings that do not ask for real time take no rung but the top.
      const std::size_t rung = changed->realTime ? rung_ : 0;
      if (encoder_->open(*changed, rung)) {
        applied_ = *changed;
        rung_ = rung;
        rungNow_.store(rung);
        adapts_.store(applied_.realTime);
      } else {
        status = encoderFailedErr;
      }
    }
    if (!asked) return;
    {
      MutexLock lock(mutex_);
      reopenStatus_ = status;
      reopenAsked_ = false;
    }
    answered_.notifyAll();
  }

  // Takes in place whatever of the effort's rung the encoder can; the
  // rest waits for a new session (wantsNewSession).
  void takeRung() {
    if (!adaptation_.effort || !applied_.realTime) return;
    const std::size_t wanted = adaptation_.effort->rung();
    const std::size_t reached = ladder_.inPlaceToward(rung_, wanted);
    if (reached == rung_) return;
    encoder_->takeRung(reached);
    rung_ = reached;
    rungNow_.store(reached);
  }

  // Encodes one frame, reports its timing and calls its handler. The
  // report comes first: the handler's own time (writing the sample out) is
  // not the encoder's, and the next frame's rung is then known.
  void encode(Frame& frame) {
    const auto started = Clock::now();
    Encoded output = encoder_->encode(*frame.image, frame.presentationTime, frame.forceKeyFrame);
    const auto finished = Clock::now();
    if (adaptation_.effort && applied_.realTime) {
      adaptation_.effort->encoded(FrameTiming{
          .arrived = frame.arrived,
          .started = started,
          .finished = finished,
          .replaced = frame.replaced,
          .rung = rung_,
          .sessionFrame = sessionFrames_,
          .period = std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(1.0 / static_cast<double>(applied_.frameRate()))),
      });
    }
    ++sessionFrames_;
    if (adaptation_.rungTaken && (!reportedRung_ || *reportedRung_ != rung_) && output.sample) {
      reportedRung_ = rung_;
      adaptation_.rungTaken(frame.presentationTime, rung_);
    }
    frame.handler(output.status, output.infoFlags, std::move(output.sample));
  }

  const std::unique_ptr<FrameEncoder> encoder_;  // the worker thread only
  const Ladder& ladder_;                         // the encoder's, as long as encoder_ lives
  const std::int32_t width_, height_;
  const Adaptation adaptation_;
  const std::size_t openedAt_;  // the rung the session opened at

  LatestSlot<Frame> pending_;  // the frame waiting for the encoder
  // Whether the session's settings ask for real time, and so adapt.
  std::atomic<bool> adapts_{true};
  // The rung the encoder is at (rung_), for wantsNewSession.
  std::atomic<std::size_t> rungNow_{openedAt_};

  Mutex mutex_;
  CondVar answered_;  // for the session's caller: the encoder opened or reopened
  bool invalidated_ GUARDED_BY(mutex_) = false;
  EncoderSettings wanted_ GUARDED_BY(mutex_);      // as set by setProperty
  std::optional<bool> opened_ GUARDED_BY(mutex_);  // none until the first open is over
  bool reopenAsked_ GUARDED_BY(mutex_) = false;    // by prepareToEncodeFrames
  Status reopenStatus_ GUARDED_BY(mutex_) = noErr;

  // The worker thread only.
  EncoderSettings applied_;  // what the encoder was opened with
  std::size_t rung_ = openedAt_;
  std::optional<std::size_t> reportedRung_;
  std::uint64_t sessionFrames_ = 0;
};

std::shared_ptr<EncodingWorker> EncodingWorker::start(std::unique_ptr<FrameEncoder> encoder,
                                                      std::int32_t width, std::int32_t height,
                                                      Adaptation adaptation) {
  auto work = std::make_shared<Work>(std::move(encoder), width, height, std::move(adaptation));
  std::shared_ptr<EncodingWorker> session;
  try {
    session =
        std::make_shared<EncodingWorker>(work, startThread("encoder", [work] { work->run(); }));
  } catch (const std::system_error&) {
    return nullptr;  // the system refused the session its worker thread
  }
  if (!work->waitUntilOpen()) return nullptr;  // its worker has ended, and is joined
  return session;
}

EncodingWorker::EncodingWorker(std::shared_ptr<Work> work, std::thread worker)
    : work_(std::move(work)), worker_(std::move(worker)) {}

EncodingWorker::~EncodingWorker() {
  invalidate();
  // Dropped by one of its own output handlers: the worker cannot wait for
  // itself. It holds the work and ends once that handler returns.
  if (worker_.joinable()) worker_.detach();
}

Status EncodingWorker::setProperty(CompressionProperty key, const PropertyValue& value) {
  return work_->setProperty(key, value);
}

Status EncodingWorker::prepareToEncodeFrames() { return work_->prepareToEncodeFrames(); }

Status EncodingWorker::encodeFrame(std::shared_ptr<const ImageBuffer> image,
                                   MediaTime presentationTime, MediaTime,
                                   const FrameProperties& properties, OutputHandler handler) {
  // The frame's handler may drop the session, and the worker the work,
  // before encodeFrame has returned: the work lives until it has.
  const auto work = work_;
  return work->encodeFrame(std::move(image), presentationTime, properties.forceKeyFrame,
                           std::move(handler));
}

void EncodingWorker::invalidate() {
  work_->stop();
  // Waits for a frame being encoded, and its handler, to finish: after
  // this, nothing of the session is delivered.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

bool EncodingWorker::wantsNewSession() const { return work_->wantsNewSession(); }

}  // namespace platform::encoding
