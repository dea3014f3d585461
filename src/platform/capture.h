#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture_delegate.h"
#include "platform/image_buffer.h"
#include "platform/queue.h"
#include "platform/status.h"

namespace platform {

// A system property's address: which property, in which scope, of which element.
struct PropertyAddress {
  std::uint32_t selector;
  std::uint32_t scope;
  std::uint32_t element;
};

inline constexpr std::uint32_t systemObject = 1;
// The property that lets screen-capture devices (an iPhone's screen on a
// cable) be offered as capture devices: "yes " in the global scope.
inline constexpr std::uint32_t allowScreenCaptureDevicesSelector = 0x79657320;  // 'yes '
inline constexpr std::uint32_t globalScope = 0x676C6F62;                        // 'glob'
inline constexpr std::uint32_t mainElement = 0;

enum class MediaType { video, muxed };
enum class DeviceType { external };
enum class DevicePosition { unspecified = 0 };

// The user's permission to capture a media type.
enum class AuthorizationStatus : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorized = 3
};

// Threads and ownership, for everything below: the capture is set up on the
// main thread, one call at a time, from discovery to startRunning; after
// that the main thread calls nothing here. Frames then come on the output's
// queue, and disconnection notices on the thread that posts them. Objects
// are handed out as shared pointers that the caller owns with the backend;
// the Capture that made them must outlive them (a backend's objects may
// refer to it), so it is made once and kept for the rest of the process.

// A device that can be captured, such as an iPhone's screen.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // The name to show people, as the device gives it. Any thread: the name
  // does not change.
  virtual std::string localizedName() const = 0;
};

// A device opened for capture; a session holds it once added. It has no
// calls of its own.
class CaptureDeviceInput {
 public:
  virtual ~CaptureDeviceInput() = default;
};

// Hands the frames of a session to a delegate. Its settings are read when
// the session starts running; set later, they may never take effect.
class VideoDataOutput {
 public:
  virtual ~VideoDataOutput() = default;
  // With true, late frames are discarded rather than queued: a frame that
  // comes while the delegate still handles the one before it waits, in
  // place of any older one waiting, which is discarded (a LatestSlot).
  // REQUIRES: the main thread, before the session starts running.
  virtual void setAlwaysDiscardsLateVideoFrames(bool discard) = 0;
  // The pixel format frames are delivered in.
  // REQUIRES: the main thread, before the session starts running.
  virtual void setVideoSettings(PixelFormat format) = 0;
  // Every frame goes to `delegate` on `queue`, one at a time: captureOutput
  // runs on `queue` only, never on the caller's thread. The output holds the
  // delegate weakly (a frame for a delegate that is gone is dropped) and the
  // queue strongly.
  // REQUIRES: the main thread, before the session starts running.
  virtual void setSampleBufferDelegate(std::weak_ptr<SampleBufferDelegate> delegate,
                                       std::shared_ptr<Queue> queue) = 0;
};

// Connects a device input to outputs and runs the capture. The caller holds
// the session for as long as frames should come: a backend may stop the
// capture when the session is released, or run it until the process ends.
class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  // Takes `input`, made by the same Capture, and holds it.
  // REQUIRES: the main thread, before startRunning.
  virtual void addInput(std::shared_ptr<CaptureDeviceInput> input) = 0;
  // Takes `output`, made by the same Capture, and holds it.
  // REQUIRES: the main thread, before startRunning.
  virtual void addOutput(std::shared_ptr<VideoDataOutput> output) = 0;
  // Starts the flow of frames; returns once it runs, without waiting for a
  // first frame, which may come before this call returns. Without an
  // input, an output or the output's delegate queue, nothing runs.
  // REQUIRES: the main thread, once, after addInput, addOutput and the
  // output's settings.
  virtual void startRunning() = 0;
};

// The platform's capture services.
class Capture {
 public:
  virtual ~Capture() = default;

  // Sets a system property from `data`, which is read during the call
  // only. Status noErr on success.
  // REQUIRES: the main thread.
  virtual Status setPropertyData(std::uint32_t object, const PropertyAddress& address,
                                 std::uint32_t qualifierSize, const void* qualifier,
                                 std::uint32_t dataSize, const void* data) = 0;

  // The user's current permission for `media`.
  // REQUIRES: the main thread.
  virtual AuthorizationStatus authorizationStatus(MediaType media) = 0;

  // Asks the user for permission; `completion` runs once the user answers
  // (who may never do so), once, on a thread of the platform's or inside
  // this call, with whether it was granted. The platform holds `completion`
  // until then, so what it captures must be safe to use from that thread.
  // REQUIRES: the main thread.
  virtual void requestAccess(MediaType media, std::function<void(bool granted)> completion) = 0;

  // A new discovery: the devices offered at this moment, in the platform's
  // order.
  // REQUIRES: the main thread.
  virtual std::vector<std::shared_ptr<CaptureDevice>> discoverDevices(
      const std::vector<DeviceType>& types, MediaType media, DevicePosition position) = 0;

  // Opens `device` for capture, or gives none and the description of the
  // error in `error`. The caller owns the input until it adds it to a
  // session.
  // REQUIRES: the main thread; `device` from this Capture's discoverDevices.
  virtual std::shared_ptr<CaptureDeviceInput> makeDeviceInput(
      const std::shared_ptr<CaptureDevice>& device, std::string& error) = 0;

  // A new session, with no input or output yet.
  // REQUIRES: the main thread.
  virtual std::shared_ptr<CaptureSession> makeSession() = 0;
  // A new output, with no delegate yet.
  // REQUIRES: the main thread.
  virtual std::shared_ptr<VideoDataOutput> makeVideoDataOutput() = 0;

  // Calls `handler` when `device` is disconnected at any moment after this
  // call: while or before its session starts, or before it is even opened.
  // It runs on the thread that posts the notice, never inside this call; a
  // device already disconnected when it is observed has `handler` called
  // soon, on a thread of the platform's. The observation lasts for the rest
  // of the process. `handler` must be safe to run on any thread.
  // REQUIRES: the main thread; `device` from this Capture's discoverDevices.
  virtual void observeDisconnection(const std::shared_ptr<CaptureDevice>& device,
                                    std::function<void()> handler) = 0;

  // Calls `handler` once, with the platform's description of the error,
  // when `session` cannot capture after it was told to start: it fails to
  // start, the device's frames cannot be negotiated or decoded, or the
  // capture breaks down while running. The device going away is not such an
  // error: it is the disconnection notice alone. `handler` runs on the
  // thread that posts the notice, never inside this call or startRunning,
  // and must be safe to run on any thread.
  // REQUIRES: the main thread, before the session starts running; `session`
  // from this Capture's makeSession.
  virtual void observeRuntimeError(const std::shared_ptr<CaptureSession>& session,
                                   std::function<void(const std::string& description)> handler) = 0;
};

}  // namespace platform
