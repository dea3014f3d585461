#include "platform/gstreamer/pipeline_end.h"

#include <chrono>
#include <optional>
#include <thread>

#include "platform/gstreamer/pipeline_error.h"
#include "platform/mutex.h"
#include "platform/thread_name.h"

namespace platform::gstreamer {
namespace {

// How long an error that does not say the device is gone waits for the
// monitor to say so.
constexpr std::chrono::milliseconds unplugNoticeWait{1000};

// The first error or end, read on the thread that posts it, which made the
// message: read on another thread, the message's strings would pass through
// GStreamer's own queue, which ThreadSanitizer cannot see. Only what was read
// is handed on, under a lock of ours.
class PipelineEnd {
 public:
  explicit PipelineEnd(GstElement* deviceSource) : source_(deviceSource) {}

  // On the thread that posts `message`.
  void posted(GstMessage* message) {
    const auto type = GST_MESSAGE_TYPE(message);
    if (type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR) return;
    {
      MutexLock lock(mutex_);
      if (told_) return;
      told_ = true;
    }
    Verdict verdict;
    verdict.gone = type == GST_MESSAGE_EOS || saysDeviceGone(message, source_);
    if (!verdict.gone) verdict.description = describeError(message);
    MutexLock lock(mutex_);
    verdict_ = std::move(verdict);
    ready_.notifyAll();
  }

  struct Verdict {
    bool gone = true;
    std::string description;
  };
  // Waits for the first error or end.
  Verdict wait() {
    MutexLock lock(mutex_);
    while (!verdict_) ready_.wait(mutex_);
    return *verdict_;
  }

 private:
  GstElement* const source_;  // held by the pipeline
  Mutex mutex_;
  CondVar ready_;
  bool told_ GUARDED_BY(mutex_) = false;  // the first error or end has come
  std::optional<Verdict> verdict_ GUARDED_BY(mutex_);
};

GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer end) {
  (*static_cast<std::shared_ptr<PipelineEnd>*>(end))->posted(message);
  // Nobody reads the pipeline's bus otherwise: nothing piles up on it.
  return GST_BUS_DROP;
}

}  // namespace

void watchPipelineEnd(GstElement* pipeline, GstElement* source,
                      std::shared_ptr<GstCaptureDevice> device, std::shared_ptr<DeviceWatch> watch,
                      std::function<void(const std::string&)> failed) {
  auto end = std::make_shared<PipelineEnd>(source);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(
      bus, onMessage, new std::shared_ptr<PipelineEnd>(end),
      [](gpointer held) { delete static_cast<std::shared_ptr<PipelineEnd>*>(held); });
  gst_object_unref(bus);
  // The pipeline runs until the process ends; the thread holds what it uses.
  startThread("gst-session", [end = std::move(end), device = std::move(device),
                              watch = std::move(watch), failed = std::move(failed)] {
    const auto verdict = end->wait();
    if (verdict.gone || failed == nullptr) {
      watch->postGone(device->device);
      return;
    }
    // The watch has told the observers, if the device went.
    if (watch->goneWithin(device->device, unplugNoticeWait)) return;
    failed(verdict.description);
  }).detach();
}

}  // namespace platform::gstreamer
