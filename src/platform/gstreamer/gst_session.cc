#include "platform/gstreamer/gst_session.h"

#include <gst/app/gstappsink.h>
#include <pthread.h>

#include <mutex>
#include <thread>

#include "platform/gstreamer/capture_objects.h"
#include "platform/gstreamer/frame_wrap.h"

namespace platform::gstreamer {
namespace {

// Hands the sink's samples to the delegate, one at a time, on its queue.
class FrameDelivery final : public std::enable_shared_from_this<FrameDelivery> {
 public:
  FrameDelivery(GstElement* sink, std::shared_ptr<GstVideoDataOutput> output)
      : sink_(GST_APP_SINK(sink)), output_(std::move(output)) {}

  // A sample is in the sink. On a streaming thread of the pipeline.
  void sampleArrived() {
    {
      std::lock_guard lock(mutex_);
      if (busy_) {
        // The sink keeps it (or, discarding late frames, only the newest).
        waiting_ = output_->discardsLate ? 1 : waiting_ + 1;
        return;
      }
      busy_ = true;
    }
    dispatch();
  }

 private:
  void dispatch() {
    output_->queue->async([self = shared_from_this()] { self->deliver(); });
  }

  // On the output's queue.
  void deliver() {
    if (GstSample* sample = gst_app_sink_try_pull_sample(sink_, 0)) {
      auto frame = wrapSample(sample);
      if (auto delegate = output_->delegate.lock()) delegate->captureOutput(output_.get(), std::move(frame), nullptr);
    }
    {
      std::lock_guard lock(mutex_);
      if (waiting_ == 0) {
        busy_ = false;
        return;
      }
      --waiting_;
    }
    dispatch();
  }

  GstAppSink* const sink_;  // owned by the pipeline, which outlives the delivery
  const std::shared_ptr<GstVideoDataOutput> output_;
  std::mutex mutex_;
  bool busy_ = false;         // guarded by mutex_: a delivery is queued or running
  std::size_t waiting_ = 0;   // guarded by mutex_: samples that came meanwhile
};

GstFlowReturn newSample(GstAppSink*, gpointer delivery) {
  (*static_cast<std::shared_ptr<FrameDelivery>*>(delivery))->sampleArrived();
  return GST_FLOW_OK;
}

class GstSession final : public CaptureSession {
 public:
  explicit GstSession(std::shared_ptr<DeviceWatch> watch) : watch_(std::move(watch)) {}

  void addInput(std::shared_ptr<CaptureDeviceInput> input) override {
    input_ = std::dynamic_pointer_cast<GstDeviceInput>(input);
  }
  void addOutput(std::shared_ptr<VideoDataOutput> output) override {
    output_ = std::dynamic_pointer_cast<GstVideoDataOutput>(output);
  }

  void startRunning() override {
    if (input_ == nullptr || output_ == nullptr || output_->queue == nullptr || started_) return;
    started_ = true;
    // Only the newest sample waits in the sink when late frames are
    // discarded; the pipeline never waits for the program.
    g_object_set(input_->sink, "max-buffers", output_->discardsLate ? 1u : 0u, "drop",
                 output_->discardsLate ? TRUE : FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = newSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(input_->sink), &callbacks,
                               new std::shared_ptr<FrameDelivery>(std::make_shared<FrameDelivery>(input_->sink, output_)),
                               [](gpointer delivery) { delete static_cast<std::shared_ptr<FrameDelivery>*>(delivery); });

    // The session and its pipeline run until the process ends; the thread
    // holds what it uses.
    GstBus* bus = gst_element_get_bus(input_->pipeline);
    std::thread([bus, watch = watch_, device = input_->device] {
      ::pthread_setname_np(::pthread_self(), "gst-session");
      // An error once running, or the end of the stream, is the device gone:
      // a live source ends only when its device does.
      GstMessage* message = nullptr;
      while (message == nullptr)
        message = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                             static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
      gst_message_unref(message);
      gst_object_unref(bus);
      watch->postGone(device->device);
    }).detach();

    // Not waited for: the state is reached only once a first frame has
    // been through, which a device may never send. A failure is on the bus,
    // for the thread above.
    gst_element_set_state(input_->pipeline, GST_STATE_PLAYING);
  }

 private:
  const std::shared_ptr<DeviceWatch> watch_;
  // Main thread only.
  std::shared_ptr<GstDeviceInput> input_;
  std::shared_ptr<GstVideoDataOutput> output_;
  bool started_ = false;
};

}  // namespace

std::shared_ptr<CaptureSession> makeSession(std::shared_ptr<DeviceWatch> watch) {
  return std::make_shared<GstSession>(std::move(watch));
}

}  // namespace platform::gstreamer
