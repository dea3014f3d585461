/*
 * Hands out H.264 sessions, each an encoding worker that drives an x264 encoder of its own. The
 * backend makes one adaptation and one warm-up when it is built and passes both to each session it
 * creates.
 */
#include "platform/x264/x264_compression.h"

#include "platform/encoding/effort_governor.h"
#include "platform/encoding/encoding_worker.h"
#include "platform/x264/effort_ladder.h"
#include "platform/x264/warm_up.h"
#include "platform/x264/x264_encoder.h"

namespace platform::x264 {
namespace {

class X264Sessions final : public CompressionSessions {
 public:
  explicit X264Sessions(Adapting adapting) {
    // With follows false, a given effort is ignored and none is set, while rungTaken is passed on
    // either way.
    if (adapting.follows)
      adaptation_.effort = adapting.effort != nullptr
                               ? std::move(adapting.effort)
                               : std::make_shared<encoding::EffortGovernor>(effortLadder());
    adaptation_.rungTaken = std::move(adapting.rungTaken);
  }

  std::shared_ptr<CompressionSession> create(std::int32_t width, std::int32_t height) override {
    // 16384 is still accepted; 16385, zero or a negative size gives null, on which Screen::start
    // ends the program.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    return encoding::EncodingWorker::start(x264Encoder(width, height, warmUp_), width, height,
                                           adaptation_);
  }

 private:
  encoding::Adaptation adaptation_;
  const std::shared_ptr<WarmUp> warmUp_ = std::make_shared<WarmUp>();
};

}  // namespace

std::shared_ptr<CompressionSessions> compressionSessions(Adapting adapting) {
  return std::make_shared<X264Sessions>(std::move(adapting));
}

}  // namespace platform::x264
