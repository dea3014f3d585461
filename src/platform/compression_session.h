#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/image_buffer.h"
#include "platform/media_time.h"
#include "platform/sample_buffer.h"
#include "platform/status.h"

namespace platform {

// The settings of a compression session.
enum class CompressionProperty {
  realTime,                     // bool: encode as frames come, never build a backlog
  allowFrameReordering,         // bool: false means no B-frames
  profileLevel,                 // string: profileH264HighAutoLevel
  maxKeyFrameIntervalDuration,  // integer seconds of presentation time between key frames, at most
  averageBitRate,               // integer bits per second
  expectedFrameRate,            // integer frames per second
};
using PropertyValue = std::variant<bool, std::int64_t, std::string>;

inline const std::string profileH264HighAutoLevel = "H264_High_AutoLevel";

// Flags that accompany an output.
enum EncodeInfoFlags : std::uint32_t {
  encodeInfoNone = 0,
  encodeInfoFrameDropped = 1u << 1,  // the frame was dropped; no sample comes with it
};

// Options for one frame, as the platform's encoder takes them with each frame.
struct FrameProperties {
  // Encode this frame as a key frame (an IDR picture), whatever the key frame
  // interval would give.
  bool forceKeyFrame = false;
};

// Called once for each frame handed to the session: with status noErr and the
// encoded sample, or with no sample when the frame was dropped or failed.
using OutputHandler = std::function<void(Status status, std::uint32_t infoFlags,
                                         std::shared_ptr<const SampleBuffer> sample)>;

// An H.264 encoder for one frame size.
//
// Samples hold NAL units after 4-byte big-endian lengths; their format
// description holds the SPS and the PPS; a sample that is not an IDR picture
// carries notSyncAttachment = true.
class CompressionSession {
 public:
  virtual ~CompressionSession() = default;

  // Sets one property; a property the encoder cannot take is refused with a
  // status other than noErr and changes nothing.
  virtual Status setProperty(CompressionProperty key, const PropertyValue& value) = 0;

  // Gets ready for the first frame with the properties set so far.
  virtual Status prepareToEncodeFrames() = 0;

  // Hands one frame to the encoder and returns without waiting for it.
  // `handler` is called later, on the encoder's own thread, with the frame's
  // sample. Real time: the session never builds a backlog. A frame may wait
  // while the encoder is busy, but only a few (the backend says how many);
  // when one more comes, the oldest waiting frame is dropped and its handler
  // is called at once, on the calling thread, with no sample and
  // encodeInfoFrameDropped. A forced key frame is never lost that way: when
  // a frame with forceKeyFrame is dropped, the frame that took its place is
  // forced instead.
  // REQUIRES: frames of the session's own size, in presentation order.
  virtual Status encodeFrame(std::shared_ptr<const ImageBuffer> image, MediaTime presentationTime,
                             MediaTime duration, const FrameProperties& properties,
                             OutputHandler handler) = 0;

  // Ends the session. When it returns, no handler of the session runs or
  // will run; frames still waiting are dropped without a call.
  // REQUIRES: not called from an output handler of this session.
  virtual void invalidate() = 0;

  // Whether the session asks to be replaced, before its next frame, by a
  // new session of the same size. An encoder that keeps real time by
  // changing its effort asks when the effort it needs is one it cannot
  // take in place. The caller replaces it as for a new size (invalidate,
  // then create, set the properties and prepare a new session), so the
  // stream goes on as after a rotation: a size message, the new session's
  // configuration and a key frame. False by default; the platform's
  // hardware encoder never asks.
  // REQUIRES: the thread that hands the session its frames.
  virtual bool wantsNewSession() const { return false; }
};

// Makes compression sessions.
class CompressionSessions {
 public:
  virtual ~CompressionSessions() = default;

  // A new H.264 session for frames of width × height, or none exactly when
  // no encoder can be made at that size. The caller owns the session.
  // REQUIRES: calls one at a time, on one serial queue (the program makes
  // its sessions on framesQueue, in Screen::start): a backend may count the
  // sessions it made without a lock.
  virtual std::shared_ptr<CompressionSession> create(std::int32_t width, std::int32_t height) = 0;
};

}  // namespace platform
