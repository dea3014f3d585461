#include "platform/gstreamer/gst_session.h"

#include <gst/app/gstappsink.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gstreamer/capture_objects.h"
#include "platform/gstreamer/frame_wrap.h"
#include "platform/gstreamer/pipeline_end.h"
#include "platform/latest_slot.h"
#include "platform/mutex.h"

namespace platform::gstreamer {
namespace {

// Hands the sink's samples to the delegate, one at a time, on its queue.
//
// Each sample is taken from the sink on the streaming thread that made it
// and handed over through a LatestSlot, rather than pulled from the sink on
// the queue: the sink's own lock is a GLib futex that ThreadSanitizer
// cannot see, so only a lock of ours shows that the frame's pixels were
// written before the delegate reads them.
class FrameDelivery final : public std::enable_shared_from_this<FrameDelivery> {
 public:
  explicit FrameDelivery(std::shared_ptr<GstVideoDataOutput> output) : output_(std::move(output)) {}

  // A sample is in `sink`. On a streaming thread of the pipeline.
  void sampleArrived(GstAppSink* sink) {
    OwnedSample sample(gst_app_sink_try_pull_sample(sink, 0));
    if (sample == nullptr) return;
    // Discarding late frames, only the newest waits, and one it replaces
    // is let go here; otherwise the streaming thread waits for the delegate.
    const auto put = output_->discardsLate ? waiting_.put(std::move(sample))
                                           : waiting_.putAfterTaken(std::move(sample));
    if (put.wasEmpty) output_->queue->async([self = shared_from_this()] { self->deliver(); });
  }

 private:
  struct Unref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
  };
  using OwnedSample = std::unique_ptr<GstSample, Unref>;

  // On the output's queue: one task for each sample put in an empty slot,
  // which finds it, or a newer one in its place.
  void deliver() {
    auto sample = waiting_.take();
    if (!sample) return;
    auto frame = wrapSample(sample->release());
    if (auto delegate = output_->delegate.lock())
      delegate->captureOutput(output_.get(), std::move(frame));
  }

  const std::shared_ptr<GstVideoDataOutput> output_;
  LatestSlot<OwnedSample> waiting_;  // the sample taken from the sink, owned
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
