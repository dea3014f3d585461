#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/compression_session.h"
#include "platform/encoding/effort.h"
#include "platform/encoding/encoder_settings.h"

namespace platform::encoding {

// What an encoder gave for one frame.
struct Encoded {
  Status status = noErr;
  std::uint32_t infoFlags = encodeInfoNone;
  std::shared_ptr<const SampleBuffer> sample;
};

// An encoder, as the encoding worker drives it: every call but ladder
// comes on the worker's own thread, one at a time, so an encoder needs no
// lock of its own, and the threads a library starts when it opens take the
// worker's name.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;

  // The encoder's rungs of effort (rung 0: the most), asked once, when the
  // worker is made; they live as long as the encoder.
  virtual const Ladder& ladder() const = 0;

  // Opens for the session's frames with `settings` at `rung`, or opens
  // again when the settings change before the first frame; false when it
  // cannot, and what was open stays.
  virtual bool open(const EncoderSettings& settings, std::size_t rung) = 0;

  // Takes `rung` from the next frame on, in place: the worker asks only
  // for a rung that the ladder says is reached in place from the current.
  virtual void takeRung(std::size_t rung) = 0;

  // Encodes one frame of the session's size.
  virtual Encoded encode(const ImageBuffer& image, MediaTime presentationTime,
                         bool forceKeyFrame) = 0;
};

// What a session adapts by.
struct Adaptation {
  // The process's rung; none: the encoder keeps rung 0, and the worker
  // measures nothing.
  std::shared_ptr<Effort> effort;
  // Told of the first frame encoded at each rung the session takes (on the
  // worker's thread): its presentation time and the rung. For a test
  // device's log; none in the product.
  std::function<void(MediaTime, std::size_t)> rungTaken;
};

// A compression session run by a worker thread of its own ("encoder"),
// over any FrameEncoder: everything about real time that does not depend on
// the encoder lives here. Frames wait for the encoder in a LatestSlot, where
// the newest replaces the one waiting, which is dropped with its handler
// called at once (no sample, encodeInfoFrameDropped); a key frame asked of a
// dropped frame is asked of the frame that takes its place. With an effort
// and realTime set, it reports how long each frame took and at what pace
// frames came, takes in place the rungs its encoder can, and asks for a new
// session (wantsNewSession) where a rung needs one.
//
// Make it with start.
class EncodingWorker final : public CompressionSession {
 public:
  // A session of width × height over `encoder`, once the worker has opened
  // it at the effort's rung; none when it could not, or when the system
  // gave no thread for it.
  static std::shared_ptr<EncodingWorker> start(std::unique_ptr<FrameEncoder> encoder,
                                               std::int32_t width, std::int32_t height,
                                               Adaptation adaptation);

  ~EncodingWorker() override;

  Status setProperty(CompressionProperty key, const PropertyValue& value) override;
  Status prepareToEncodeFrames() override;
  Status encodeFrame(std::shared_ptr<const ImageBuffer> image, MediaTime presentationTime,
                     MediaTime duration, const FrameProperties& properties,
                     OutputHandler handler) override;
  void invalidate() override;
  bool wantsNewSession() const override;

  class Work;
  EncodingWorker(std::shared_ptr<Work> work, std::thread worker);

 private:
  const std::shared_ptr<Work> work_;
  std::thread worker_;
};

}  // namespace platform::encoding
