/*
 * Plays the capture services for a test: it answers the program's calls from the scripted fields,
 * records what it was given and notes each call in the journal. Sessions and outputs made here
 * report back through the same function, so the journal holds one sequence for all of them. The
 * test drives the other direction by unplugging devices, failing a session or delivering frames,
 * which reach the handlers and the delegate the program registered earlier.
 */
#include "support/fake_capture.h"

#include <algorithm>
#include <cstring>

namespace testing_support {
namespace {

// Keeps the device it was opened from, so that addInput can name that device in the journal.
class FakeDeviceInput final : public platform::CaptureDeviceInput {
 public:
  explicit FakeDeviceInput(std::shared_ptr<platform::CaptureDevice> opened)
      : device(std::move(opened)) {}
  const std::shared_ptr<platform::CaptureDevice> device;
};

std::string nameOf(const std::shared_ptr<platform::CaptureDevice>& device) {
  return device == nullptr ? "none" : device->localizedName();
}

}  // namespace

std::string statusName(platform::AuthorizationStatus status) {
  switch (status) {
    case platform::AuthorizationStatus::notDetermined:
      return "notDetermined";
    case platform::AuthorizationStatus::restricted:
      return "restricted";
    case platform::AuthorizationStatus::denied:
      return "denied";
    case platform::AuthorizationStatus::authorized:
      return "authorized";
  }
  // Reached only by a value outside the enumeration. With no default in the switch, compilers can
  // warn when a new status is left out.
  return "status " + std::to_string(static_cast<int>(status));
}

void FakeVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discard) {
  // The state is stored before the call is reported, so a test's afterCall hook already sees the
  // new value.
  discardsLate = discard;
  called_(std::string("setAlwaysDiscardsLateVideoFrames ") + (discard ? "true" : "false"));
}

void FakeVideoDataOutput::setVideoSettings(platform::PixelFormat pixelFormat) {
  format = pixelFormat;
  const auto code = static_cast<std::uint32_t>(pixelFormat);
  std::string fourCharacters;
  // Takes the code's four bytes from the highest down and keeps the low eight bits of each shift,
  // so a code whose highest byte is '4' begins with that character, as in 420v.
  for (int shift = 24; shift >= 0; shift -= 8) fourCharacters += static_cast<char>(code >> shift);
  called_("setVideoSettings " + fourCharacters);
}

void FakeVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<platform::SampleBufferDelegate> newDelegate,
    std::shared_ptr<platform::Queue> newQueue) {
  // Held weakly: the output doesn't keep the delegate alive, and deliver has to lock it for each
  // frame.
  delegate = std::move(newDelegate);
  queue = std::move(newQueue);
  called_("setSampleBufferDelegate");
}

void FakeCaptureSession::addInput(std::shared_ptr<platform::CaptureDeviceInput> input) {
  // An input that is null or of another type is still stored; only its journal entry differs.
  const auto* opened = dynamic_cast<const FakeDeviceInput*>(input.get());
  called_("addInput " + (opened != nullptr ? nameOf(opened->device) : "of another capture"));
  inputs.push_back(std::move(input));
}

void FakeCaptureSession::addOutput(std::shared_ptr<platform::VideoDataOutput> output) {
  called_("addOutput");
  // An output of another type becomes a null entry here, which deliver steps over.
  outputs.push_back(std::dynamic_pointer_cast<FakeVideoDataOutput>(output));
}

void FakeCaptureSession::startRunning() {
  running = true;
  called_("startRunning");
}

std::shared_ptr<FakeDevice> FakeCapture::plug(const std::string& name,
                                              std::optional<std::string> openError) {
  plugged_.push_back(std::make_shared<FakeDevice>(name, std::move(openError)));
  // Noted directly and not through called, because this is the test's act and must not set off the
  // afterCall hook.
  journal_.note("plugged " + name);
  return plugged_.back();
}

void FakeCapture::unplug(const std::shared_ptr<FakeDevice>& device) {
  // The flag outlives the removal from the list, so an observer registered after the unplugging
  // can still be told.
  device->connected = false;
  std::erase(plugged_, device);
  journal_.note("unplugged " + device->name);
  // The handlers are copied out first because one of them may register a new observer, and growing
  // the list would invalidate the loop over it.
  std::vector<std::function<void()>> told;
  for (const auto& [observed, handler] : observers_)
    if (observed == device.get()) told.push_back(handler);
  for (const auto& handler : told) handler();
}

void FakeCapture::failSession(const std::shared_ptr<FakeCaptureSession>& session,
                              const std::string& description) {
  journal_.note("session failed");
  std::vector<std::function<void(const std::string&)>> told;
  for (const auto& [observed, handler] : errorObservers_)
    if (observed == session.get()) told.push_back(handler);
  for (const auto& handler : told) handler(description);
}

// Uses the first running session that has an output with a queue, and hands the frame to that one
// output only. True means the frame was queued, not that it was received.
bool FakeCapture::deliver(std::shared_ptr<const platform::SampleBuffer> frame) {
  for (const auto& session : sessions) {
    if (!session->running) continue;
    for (const auto& output : session->outputs) {
      if (output == nullptr || output->queue == nullptr) continue;
      // The block owns both the output and the frame, so they last until the queue gets to it. If
      // the delegate is gone by then, the frame is dropped silently.
      output->queue->async([output, frame] {
        if (auto delegate = output->delegate.lock()) delegate->captureOutput(output.get(), frame);
      });
      return true;
    }
  }
  return false;
}

platform::Status FakeCapture::setPropertyData(std::uint32_t object,
                                              const platform::PropertyAddress& address,
                                              std::uint32_t qualifierSize, const void* qualifier,
                                              std::uint32_t dataSize, const void* data) {
  const auto* q = static_cast<const std::uint8_t*>(qualifier);
  const auto* d = static_cast<const std::uint8_t*>(data);
  // The bytes are copied, since the caller's buffers need not outlive the call. A null pointer
  // gives an empty vector whatever size came with it.
  properties.push_back({object,
                        address,
                        {q, q + (q == nullptr ? 0 : qualifierSize)},
                        {d, d + (d == nullptr ? 0 : dataSize)}});
  called("setPropertyData");
  return propertyStatus;
}

platform::AuthorizationStatus FakeCapture::authorizationStatus(platform::MediaType media) {
  called(std::string("authorizationStatus ") +
         (media == platform::MediaType::video ? "video" : "muxed") + " = " + statusName(status));
  return status;
}

void FakeCapture::requestAccess(platform::MediaType media,
                                std::function<void(bool granted)> completion) {
  called(std::string("requestAccess ") + (media == platform::MediaType::video ? "video" : "muxed"));
  if (!answer) return;  // the user never answers; the platform holds the completion
  // A copy, so that a test changing the answer afterwards doesn't alter a request already under
  // way.
  const Answer given = *answer;
  auto answered = [this, given, completion = std::move(completion)] {
    // The status changes before the completion runs, so a program that asks for it from inside the
    // completion reads the new one. An explicit statusAfter wins over the value derived from
    // granted.
    status = given.statusAfter.value_or(given.granted ? platform::AuthorizationStatus::authorized
                                                      : platform::AuthorizationStatus::denied);
    journal_.note(given.granted ? "answered yes" : "answered no");
    completion(given.granted);
  };
  // Without a delay the completion runs before requestAccess returns, which tests callers that
  // expect it only later. Otherwise it waits on the clock: asked at 1s with a delay of 2s, it runs
  // at 3s.
  if (given.after == FakeClock::Duration::zero()) {
    answered();
  } else {
    clock_.at(clock_.now() + given.after, std::move(answered));
  }
}

std::vector<std::shared_ptr<platform::CaptureDevice>> FakeCapture::discoverDevices(
    const std::vector<platform::DeviceType>& types, platform::MediaType media,
    platform::DevicePosition position) {
  discoveries.push_back({types, media, position});
  std::string names;
  // Each name brings its own separator, so two devices read "discoverDevices: iPad, iPhone" and
  // none leaves nothing after the colon.
  for (const auto& device : plugged_) names += (names.empty() ? " " : ", ") + device->name;
  called("discoverDevices:" + names);
  // Built after the hook has run: a device unplugged from afterCall is missing from this result
  // although the entry just noted names it.
  return {plugged_.begin(), plugged_.end()};
}

std::shared_ptr<platform::CaptureDeviceInput> FakeCapture::makeDeviceInput(
    const std::shared_ptr<platform::CaptureDevice>& device, std::string& error) {
  const auto* fake = dynamic_cast<const FakeDevice*>(device.get());
  // A scripted error gives null and the text in error; otherwise error is left untouched.
  if (fake != nullptr && fake->openError) {
    error = *fake->openError;
    called("makeDeviceInput " + nameOf(device) + ": " + error);
    return nullptr;
  }
  called("makeDeviceInput " + nameOf(device));
  return std::make_shared<FakeDeviceInput>(device);
}

std::shared_ptr<platform::CaptureSession> FakeCapture::makeSession() {
  sessions.push_back(
      std::make_shared<FakeCaptureSession>([this](const std::string& what) { called(what); }));
  called("makeSession");
  return sessions.back();
}

std::shared_ptr<platform::VideoDataOutput> FakeCapture::makeVideoDataOutput() {
  called("makeVideoDataOutput");
  return std::make_shared<FakeVideoDataOutput>([this](const std::string& what) { called(what); });
}

void FakeCapture::observeDisconnection(const std::shared_ptr<platform::CaptureDevice>& device,
                                       std::function<void()> handler) {
  // The address serves only as a key for comparison and doesn't keep the device alive. The handler
  // is copied, not moved, because it may be needed again below.
  observers_.emplace_back(device.get(), handler);
  const auto* fake = dynamic_cast<const FakeDevice*>(device.get());
  // A device already gone is told about soon, never inside this call.
  if (fake != nullptr && !fake->connected) clock_.at(clock_.now(), handler);
  called("observeDisconnection " + nameOf(device));
}

void FakeCapture::observeRuntimeError(const std::shared_ptr<platform::CaptureSession>& session,
                                      std::function<void(const std::string&)> handler) {
  errorObservers_.emplace_back(session.get(), std::move(handler));
  called("observeRuntimeError");
}

void FakeCapture::called(const std::string& what) {
  // Noted before the hook runs, so whatever the hook does appears in the journal after the call
  // that set it off.
  journal_.note(what);
  if (afterCall) afterCall(what);
}

}  // namespace testing_support
