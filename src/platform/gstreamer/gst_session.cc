#include "platform/gstreamer/gst_session.h"

#include <gst/app/gstappsink.h>

#include <deque>
#include <functional>
#include <string>

#include "platform/gstreamer/capture_objects.h"
#include "platform/gstreamer/frame_wrap.h"
#include "platform/gstreamer/pipeline_end.h"
#include "platform/mutex.h"

namespace platform::gstreamer {
namespace {

// Hands the sink's samples to the delegate, one at a time, on its queue.
//
// Each sample is taken from the sink on the streaming thread that made it
// and handed over through mutex_, rather than pulled from the sink on the
// queue: the sink's own lock is a GLib futex that ThreadSanitizer cannot
// see, so only a lock of ours shows that the frame's pixels were written
// before the delegate reads them.
class FrameDelivery final : public std::enable_shared_from_this<FrameDelivery> {
 public:
  explicit FrameDelivery(std::shared_ptr<GstVideoDataOutput> output) : output_(std::move(output)) {}
  FrameDelivery(const FrameDelivery&) = delete;
  FrameDelivery& operator=(const FrameDelivery&) = delete;
  ~FrameDelivery() {
    for (GstSample* sample : waiting_) gst_sample_unref(sample);
  }

  // A sample is in `sink`. On a streaming thread of the pipeline.
  void sampleArrived(GstAppSink* sink) {
    GstSample* sample = gst_app_sink_try_pull_sample(sink, 0);
    if (sample == nullptr) return;
    GstSample* dropped = nullptr;
    bool start = false;
    {
      MutexLock lock(mutex_);
      // Discarding late frames, only the newest waits.
      if (output_->discardsLate && !waiting_.empty()) {
        dropped = waiting_.front();
        waiting_.pop_front();
      }
      waiting_.push_back(sample);
      start = !busy_;
      busy_ = true;
    }
    if (dropped != nullptr) gst_sample_unref(dropped);
    if (start) dispatch();
  }

 private:
  void dispatch() {
    output_->queue->async([self = shared_from_this()] { self->deliver(); });
  }

  // On the output's queue.
  void deliver() {
    GstSample* sample = nullptr;
    {
      // Not empty: samples leave only here, or one for a newer one.
      MutexLock lock(mutex_);
      sample = waiting_.front();
      waiting_.pop_front();
    }
    auto frame = wrapSample(sample);
    if (auto delegate = output_->delegate.lock())
      delegate->captureOutput(output_.get(), std::move(frame));
    {
      MutexLock lock(mutex_);
      if (waiting_.empty()) {
        busy_ = false;
        return;
      }
    }
    dispatch();
  }

  const std::shared_ptr<GstVideoDataOutput> output_;
  Mutex mutex_;
  bool busy_ GUARDED_BY(mutex_) = false;               // a delivery is queued or running
  std::deque<GstSample*> waiting_ GUARDED_BY(mutex_);  // samples taken from the sink, owned
};

GstFlowReturn newSample(GstAppSink* sink, gpointer delivery) {
  (*static_cast<std::shared_ptr<FrameDelivery>*>(delivery))->sampleArrived(sink);
  return GST_FLOW_OK;
}

class GstSession final : public CaptureSession {
 public:
  explicit GstSession(std::shared_ptr<DeviceWatch> watch) : watch_(std::move(watch)) {}

  // Main thread, before startRunning.
  void observeRuntimeError(std::function<void(const std::string&)> handler) {
    failed_ = std::move(handler);
  }

  void addInput(std::shared_ptr<CaptureDeviceInput> input) override {
    input_ = std::dynamic_pointer_cast<GstDeviceInput>(input);
  }
  void addOutput(std::shared_ptr<VideoDataOutput> output) override {
    output_ = std::dynamic_pointer_cast<GstVideoDataOutput>(output);
  }

  void startRunning() override {
    if (input_ == nullptr || output_ == nullptr || output_->queue == nullptr || started_) return;
    started_ = true;
    // Samples wait in the delivery, not in the sink, which hands each one
    // on as it comes: the pipeline never waits for the program.
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = newSample;
    gst_app_sink_set_callbacks(
        GST_APP_SINK(input_->sink), &callbacks,
        new std::shared_ptr<FrameDelivery>(std::make_shared<FrameDelivery>(output_)),
        [](gpointer delivery) { delete static_cast<std::shared_ptr<FrameDelivery>*>(delivery); });

    // Before it plays: an error as it starts must be seen.
    watchPipelineEnd(input_->pipeline, input_->source, input_->device, watch_, failed_);

    // Not waited for: the state is reached only once a first frame has
    // been through, which a device may never send. A failure is on the bus,
    // for the watch above: the element that failed said why there, and this
    // error comes after its own, for one that did not.
    if (gst_element_set_state(input_->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE,
                                          "The device's pipeline did not start.");
      gst_element_post_message(input_->pipeline,
                               gst_message_new_error(GST_OBJECT(input_->pipeline), error, nullptr));
      g_error_free(error);
    }
  }

 private:
  const std::shared_ptr<DeviceWatch> watch_;
  // Main thread only.
  std::shared_ptr<GstDeviceInput> input_;
  std::shared_ptr<GstVideoDataOutput> output_;
  std::function<void(const std::string&)> failed_;
  bool started_ = false;
};

}  // namespace

void observeRuntimeError(CaptureSession& session, std::function<void(const std::string&)> handler) {
  if (auto* ours = dynamic_cast<GstSession*>(&session))
    ours->observeRuntimeError(std::move(handler));
}

std::shared_ptr<CaptureSession> makeSession(std::shared_ptr<DeviceWatch> watch) {
  return std::make_shared<GstSession>(std::move(watch));
}

}  // namespace platform::gstreamer
