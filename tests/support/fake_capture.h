#pragma once

// The platform's capture services as a test scripts them: the user's
// permission and answer, devices plugged in and unplugged on the fake clock,
// devices that cannot be opened, and frames handed to the session's output.
// Every call the program makes is noted in the journal with its time; the
// platform's own threads (the answer, the disconnection notices) are events
// on the clock, run on the test's thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "support/fake_clock.h"

namespace testing_support {

class FakeDevice final : public platform::CaptureDevice {
 public:
  FakeDevice(std::string deviceName, std::optional<std::string> error)
      : name(std::move(deviceName)), openError(std::move(error)) {}
  std::string localizedName() const override { return name; }

  const std::string name;
  const std::optional<std::string> openError;  // makeDeviceInput fails with it
  bool connected = true;
};

// Each call of the session and the output is noted by the capture that
// made them, as its own are.
using Called = std::function<void(const std::string& what)>;

class FakeVideoDataOutput final : public platform::VideoDataOutput {
 public:
  explicit FakeVideoDataOutput(Called called) : called_(std::move(called)) {}
  void setAlwaysDiscardsLateVideoFrames(bool discard) override;
  void setVideoSettings(platform::PixelFormat format) override;
  void setSampleBufferDelegate(std::weak_ptr<platform::SampleBufferDelegate> delegate,
                               std::shared_ptr<platform::Queue> queue) override;

  std::optional<bool> discardsLate;
  std::optional<platform::PixelFormat> format;
  std::weak_ptr<platform::SampleBufferDelegate> delegate;
  std::shared_ptr<platform::Queue> queue;

 private:
  const Called called_;
};

class FakeCaptureSession final : public platform::CaptureSession {
 public:
  explicit FakeCaptureSession(Called called) : called_(std::move(called)) {}
  void addInput(std::shared_ptr<platform::CaptureDeviceInput> input) override;
  void addOutput(std::shared_ptr<platform::VideoDataOutput> output) override;
  void startRunning() override;

  std::vector<std::shared_ptr<platform::CaptureDeviceInput>> inputs;
  std::vector<std::shared_ptr<FakeVideoDataOutput>> outputs;
  bool running = false;

 private:
  const Called called_;
};

class FakeCapture final : public platform::Capture {
 public:
  FakeCapture(FakeClock& clock, Journal& journal) : clock_(clock), journal_(journal) {}

  // The script.

  // What authorizationStatus says until the user answers.
  platform::AuthorizationStatus status = platform::AuthorizationStatus::authorized;
  // The user's answer to requestAccess: granted or not, how long it takes
  // (zero: the completion runs inside the request), and the status after it
  // (by default authorized when granted, denied when not).
  struct Answer {
    bool granted = true;
    FakeClock::Duration after{};
    std::optional<platform::AuthorizationStatus> statusAfter;
  };
  std::optional<Answer> answer;  // none: the user never answers
  // What setPropertyData gives.
  platform::Status propertyStatus = platform::noErr;
  // Called after each call of the program's is noted, with its journal
  // entry (without the time): a test unplugs a device at the moment it
  // chooses.
  std::function<void(const std::string& call)> afterCall;

  // A device that discoveries offer from now on, after those already
  // plugged in; `openError` makes makeDeviceInput fail with that text.
  std::shared_ptr<FakeDevice> plug(const std::string& name,
                                   std::optional<std::string> openError = std::nullopt);
  // The device is no longer offered, and its observers are told, on this
  // thread.
  void unplug(const std::shared_ptr<FakeDevice>& device);
  // The session breaks down: the observers of its runtime errors are told,
  // with `description`, on this thread.
  void failSession(const std::shared_ptr<FakeCaptureSession>& session,
                   const std::string& description);
  // Hands `frame` to the delegate of the running session's output, on the
  // output's queue, as the capture would; false when no session runs.
  bool deliver(std::shared_ptr<const platform::SampleBuffer> frame);

  // What the program did.

  struct PropertySet {
    std::uint32_t object;
    platform::PropertyAddress address;
    std::vector<std::uint8_t> qualifier, data;
  };
  std::vector<PropertySet> properties;
  struct Discovery {
    std::vector<platform::DeviceType> types;
    platform::MediaType media;
    platform::DevicePosition position;
  };
  std::vector<Discovery> discoveries;
  std::vector<std::shared_ptr<FakeCaptureSession>> sessions;

  // platform::Capture.
  platform::Status setPropertyData(std::uint32_t object, const platform::PropertyAddress& address,
                                   std::uint32_t qualifierSize, const void* qualifier,
                                   std::uint32_t dataSize, const void* data) override;
  platform::AuthorizationStatus authorizationStatus(platform::MediaType media) override;
  void requestAccess(platform::MediaType media,
                     std::function<void(bool granted)> completion) override;
  std::vector<std::shared_ptr<platform::CaptureDevice>> discoverDevices(
      const std::vector<platform::DeviceType>& types, platform::MediaType media,
      platform::DevicePosition position) override;
  std::shared_ptr<platform::CaptureDeviceInput> makeDeviceInput(
      const std::shared_ptr<platform::CaptureDevice>& device, std::string& error) override;
  std::shared_ptr<platform::CaptureSession> makeSession() override;
  std::shared_ptr<platform::VideoDataOutput> makeVideoDataOutput() override;
  void observeDisconnection(const std::shared_ptr<platform::CaptureDevice>& device,
                            std::function<void()> handler) override;
  void observeRuntimeError(const std::shared_ptr<platform::CaptureSession>& session,
                           std::function<void(const std::string&)> handler) override;

 private:
  void called(const std::string& what);

  FakeClock& clock_;
  Journal& journal_;
  std::vector<std::shared_ptr<FakeDevice>> plugged_;
  std::vector<std::pair<const platform::CaptureDevice*, std::function<void()>>> observers_;
  std::vector<std::pair<const platform::CaptureSession*, std::function<void(const std::string&)>>>
      errorObservers_;
};

// The name of an authorization status, as the journal writes it.
std::string statusName(platform::AuthorizationStatus status);

}  // namespace testing_support
