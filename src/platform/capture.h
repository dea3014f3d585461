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
enum class AuthorizationStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// A device that can be captured, such as an iPhone's screen.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // The name to show people, as the device gives it.
  virtual std::string localizedName() const = 0;
};

// A device opened for capture; a session holds it once added.
class CaptureDeviceInput {
 public:
  virtual ~CaptureDeviceInput() = default;
};

// Hands the frames of a session to a delegate.
class VideoDataOutput {
 public:
  virtual ~VideoDataOutput() = default;
  // With true, a frame that comes while the delegate still handles the one
  // before it is discarded rather than queued.
  virtual void setAlwaysDiscardsLateVideoFrames(bool discard) = 0;
  // The pixel format frames are delivered in.
  virtual void setVideoSettings(PixelFormat format) = 0;
  // Every frame goes to `delegate` on `queue`, one at a time. The output
  // holds the delegate weakly and the queue strongly.
  virtual void setSampleBufferDelegate(std::weak_ptr<SampleBufferDelegate> delegate,
                                       std::shared_ptr<Queue> queue) = 0;
};

// Connects a device input to outputs and runs the capture.
class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  virtual void addInput(std::shared_ptr<CaptureDeviceInput> input) = 0;
  virtual void addOutput(std::shared_ptr<VideoDataOutput> output) = 0;
  // Starts the flow of frames; returns once it runs.
  virtual void startRunning() = 0;
};

// The platform's capture services.
class Capture {
 public:
  virtual ~Capture() = default;

  // Sets a system property from `data`. Status noErr on success.
  virtual Status setPropertyData(std::uint32_t object, const PropertyAddress& address, std::uint32_t qualifierSize,
                                 const void* qualifier, std::uint32_t dataSize, const void* data) = 0;

  // The user's current permission for `media`.
  virtual AuthorizationStatus authorizationStatus(MediaType media) = 0;

  // Asks the user for permission; `completion` runs once, on a thread of the
  // platform's (possibly inside this call), with whether it was granted.
  virtual void requestAccess(MediaType media, std::function<void(bool granted)> completion) = 0;

  // A new discovery: the devices offered at this moment, in the platform's
  // order.
  virtual std::vector<std::shared_ptr<CaptureDevice>> discoverDevices(const std::vector<DeviceType>& types,
                                                                      MediaType media, DevicePosition position) = 0;

  // Opens `device` for capture, or gives none and the description of the
  // error in `error`.
  virtual std::shared_ptr<CaptureDeviceInput> makeDeviceInput(const std::shared_ptr<CaptureDevice>& device,
                                                              std::string& error) = 0;

  virtual std::shared_ptr<CaptureSession> makeSession() = 0;
  virtual std::shared_ptr<VideoDataOutput> makeVideoDataOutput() = 0;

  // Calls `handler` when `device` is disconnected at any moment after this
  // call: while or before its session starts, or before it is even opened.
  // It runs on the thread that posts the notice, never inside this call; a
  // device already disconnected when it is observed has `handler` called
  // soon, on a thread of the platform's. The observation lasts for the rest
  // of the process.
  virtual void observeDisconnection(const std::shared_ptr<CaptureDevice>& device, std::function<void()> handler) = 0;
};

}  // namespace platform
