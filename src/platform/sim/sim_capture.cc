#include "platform/sim/sim_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "platform/latest_slot.h"
#include "platform/mutex.h"
#include "platform/sim/frame_source.h"
#include "platform/thread_name.h"

namespace platform::sim {
namespace {

using Clock = std::chrono::steady_clock;

class SimDevice final : public CaptureDevice {
 public:
  explicit SimDevice(std::string name) : name_(std::move(name)) {}
  std::string localizedName() const override { return name_; }

 private:
  std::string name_;
};

class SimDeviceInput final : public CaptureDeviceInput {
 public:
  explicit SimDeviceInput(std::shared_ptr<CaptureDevice> opened) : device(std::move(opened)) {}
  const std::shared_ptr<CaptureDevice> device;
};

class SimVideoDataOutput final : public VideoDataOutput {
 public:
  void setAlwaysDiscardsLateVideoFrames(bool discard) override { discardsLate = discard; }
  void setVideoSettings(PixelFormat) override {}  // the simulator makes "420v" only
  void setSampleBufferDelegate(std::weak_ptr<SampleBufferDelegate> newDelegate,
                               std::shared_ptr<Queue> newQueue) override {
    delegate = std::move(newDelegate);
    queue = std::move(newQueue);
  }

  bool discardsLate = false;
  std::weak_ptr<SampleBufferDelegate> delegate;
  std::shared_ptr<Queue> queue;
};

// Disconnection notices: each observer is bound to one device and runs on
// the thread that posts.
class Notices {
 public:
  void observe(const std::shared_ptr<CaptureDevice>& device, std::function<void()> handler) {
    MutexLock lock(mutex_);
    observers_.emplace_back(device.get(), std::move(handler));
  }
  void postDisconnected(const CaptureDevice* device) {
    std::vector<std::function<void()>> handlers;
    {
      MutexLock lock(mutex_);
      for (const auto& [observed, handler] : observers_)
        if (observed == device) handlers.push_back(handler);
    }
    for (auto& handler : handlers) handler();
  }

 private:
  Mutex mutex_;
  std::vector<std::pair<const CaptureDevice*, std::function<void()>>> observers_ GUARDED_BY(mutex_);
};

// The phone's screen as a capture session: a thread of its own makes frames
// and hands them to the output's delegate on the output's queue.
class SimSession final : public CaptureSession, public std::enable_shared_from_this<SimSession> {
 public:
  SimSession(const Scenario& scenario, std::shared_ptr<Notices> notices,
             std::shared_ptr<CaptureDevice> other)
      : scenario_(scenario), notices_(std::move(notices)), other_(std::move(other)) {}

  void addInput(std::shared_ptr<CaptureDeviceInput> input) override {
    input_ = std::dynamic_pointer_cast<SimDeviceInput>(input);
  }
  void addOutput(std::shared_ptr<VideoDataOutput> output) override {
    output_ = std::dynamic_pointer_cast<SimVideoDataOutput>(output);
  }

  void startRunning() override {
    if (input_ == nullptr || output_ == nullptr || output_->queue == nullptr) return;
    // The session runs until the process ends; the thread holds what it uses.
    startThread("sim-iphone", [session = shared_from_this()] {
      session->run(session->scenario_);
    }).detach();
  }

 private:
  void run(const Scenario& scenario) {
    FrameSource source(scenario);
    std::FILE* log =
        scenario.handoffLog.empty() ? nullptr : std::fopen(scenario.handoffLog.c_str(), "w");
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / scenario.fps));
    std::this_thread::sleep_for(std::chrono::duration<double>(scenario.startDelay));
    auto due = Clock::now();
    for (std::uint64_t number = 0;; ++number) {
      if (scenario.unplugAfter == number) {
        notices_->postDisconnected(input_->device.get());
        return;  // an unplugged phone sends nothing more
      }
      if (scenario.unplugOtherAfter == number && other_) notices_->postDisconnected(other_.get());
      if (scenario.frames == number) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }

      if (scenario.asap) {
        // The program has taken a frame once it lets go of its image. Two
        // out, the latest image and the one being encoded, keep the encoder
        // busy without a frame ever waiting to be dropped.
        source.waitUntilFewerOut(2);
      }
      // Made before it is due, as a phone's frame is whole when it is sent:
      // the time it takes to make is the phone's, not the program's.
      Handed handed{source.frame(number), number};
      if (!scenario.asap) {
        std::this_thread::sleep_until(due);
        // A late frame does not make the next one come sooner.
        due = std::max(due + period, Clock::now());
      }
      // A frame that comes while the delegate still handles the one before
      // waits in place of any older one, which is discarded: late frames
      // never queue. Paced as fast as taken, or not discarding, the phone
      // holds its frame back instead.
      const bool discards = !scenario.asap && output_->discardsLate;
      const auto put =
          discards ? latest_.put(std::move(handed)) : latest_.putAfterTaken(std::move(handed));
      if (put.wasEmpty) output_->queue->async([this, log] { deliver(log); });
    }
  }

  // Hands the newest frame to the delegate (the output's queue). The log
  // line is the handover: a frame that waited was not handed over before.
  void deliver(std::FILE* log) {
    const auto handed = latest_.take();
    if (!handed) return;
    if (log != nullptr) {
      const auto now =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
      std::fprintf(log, "%llu %lld\n", static_cast<unsigned long long>(handed->number),
                   static_cast<long long>(now.count()));
      std::fflush(log);
    }
    if (auto delegate = output_->delegate.lock())
      delegate->captureOutput(output_.get(), handed->sample);
  }

  struct Handed {
    std::shared_ptr<SampleBuffer> sample;
    std::uint64_t number;
  };

  const Scenario& scenario_;
  std::shared_ptr<Notices> notices_;
  std::shared_ptr<CaptureDevice> other_;
  std::shared_ptr<SimDeviceInput> input_;
  std::shared_ptr<SimVideoDataOutput> output_;
  LatestSlot<Handed> latest_;  // the frame waiting for the delegate
};

class SimulatedIphone final : public Capture {
 public:
  explicit SimulatedIphone(const Scenario& scenario)
      : scenario_(scenario), status_(scenario.status), notices_(std::make_shared<Notices>()) {}

  Status setPropertyData(std::uint32_t object, const PropertyAddress& address, std::uint32_t,
                         const void*, std::uint32_t dataSize, const void* data) override {
    if (object != systemObject || address.selector != allowScreenCaptureDevicesSelector ||
        address.scope != globalScope || address.element != mainElement || dataSize != 4 ||
        data == nullptr)
      return paramErr;
    allowed_ = *static_cast<const std::uint32_t*>(data) != 0;
    return noErr;
  }

  AuthorizationStatus authorizationStatus(MediaType) override { return status_.load(); }

  void requestAccess(MediaType, std::function<void(bool)> completion) override {
    if (scenario_.answer == Scenario::Answer::never) return;
    const bool granted = scenario_.answer == Scenario::Answer::yes;
    auto answer = [this, granted, completion = std::move(completion)] {
      status_ = scenario_.statusAfterAnswer.value_or(granted ? AuthorizationStatus::authorized
                                                             : AuthorizationStatus::denied);
      completion(granted);
    };
    if (scenario_.answerDelay <= 0) {
      answer();
      return;
    }
    startThread("sim-permission", [answer = std::move(answer), delay = scenario_.answerDelay] {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      answer();
    }).detach();
  }

  std::vector<std::shared_ptr<CaptureDevice>> discoverDevices(const std::vector<DeviceType>& types,
                                                              MediaType media,
                                                              DevicePosition) override {
    const std::size_t attempt = std::min(attempts_++, scenario_.devices.size() - 1);
    const bool screens = allowed_ && media == MediaType::muxed &&
                         std::find(types.begin(), types.end(), DeviceType::external) != types.end();
    std::vector<std::shared_ptr<CaptureDevice>> offered;
    if (!screens || scenario_.devices.empty()) return offered;
    for (std::size_t i = 0; i < scenario_.devices[attempt].size(); ++i)
      offered.push_back(deviceAt(attempt, i));
    return offered;
  }

  std::shared_ptr<CaptureDeviceInput> makeDeviceInput(const std::shared_ptr<CaptureDevice>& device,
                                                      std::string& error) override {
    if (scenario_.inputError) {
      error = *scenario_.inputError;
      const auto placeholder = error.find("{name}");
      if (placeholder != std::string::npos) error.replace(placeholder, 6, device->localizedName());
      return nullptr;
    }
    return std::make_shared<SimDeviceInput>(device);
  }

  std::shared_ptr<CaptureSession> makeSession() override {
    return std::make_shared<SimSession>(scenario_, notices_,
                                        std::make_shared<SimDevice>("Another Camera"));
  }

  std::shared_ptr<VideoDataOutput> makeVideoDataOutput() override {
    return std::make_shared<SimVideoDataOutput>();
  }

  void observeDisconnection(const std::shared_ptr<CaptureDevice>& device,
                            std::function<void()> handler) override {
    notices_->observe(device, std::move(handler));
  }

  // The simulated phone's capture does not break down once it runs: what a
  // scenario makes go wrong is the input (inputError), the device
  // (unplugAfter) or the encoder (refuseEncoder), each with its own report.
  void observeRuntimeError(const std::shared_ptr<CaptureSession>&,
                           std::function<void(const std::string&)>) override {}

 private:
  // The same name in the same place of an attempt is the same device.
  std::shared_ptr<CaptureDevice> deviceAt(std::size_t attempt, std::size_t index) {
    const std::string& named = scenario_.devices[attempt][index];
    auto& known = devices_[{named, index}];
    if (known == nullptr) known = std::make_shared<SimDevice>(named);
    return known;
  }

  const Scenario scenario_;
  std::atomic<AuthorizationStatus> status_;
  std::atomic<bool> allowed_{false};
  std::size_t attempts_ = 0;  // main thread only
  std::map<std::pair<std::string, std::size_t>, std::shared_ptr<CaptureDevice>>
      devices_;  // main thread only
  std::shared_ptr<Notices> notices_;
};

}  // namespace

std::shared_ptr<Capture> simulatedIphone(const Scenario& scenario) {
  return std::make_shared<SimulatedIphone>(scenario);
}

}  // namespace platform::sim
