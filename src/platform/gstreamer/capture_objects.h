#pragma once

// The capture objects that the GStreamer backend hands out, shared by its
// files: the platform sees them only through the capture interfaces.

#include <gst/gst.h>

#include <atomic>
#include <memory>

#include "platform/capture.h"

namespace platform::gstreamer {

// A device the monitor offered, with a reference of its own.
class GstCaptureDevice final : public CaptureDevice {
 public:
  explicit GstCaptureDevice(GstDevice* taken) : device(taken) {}
  ~GstCaptureDevice() override { gst_object_unref(device); }
  GstCaptureDevice(const GstCaptureDevice&) = delete;
  GstCaptureDevice& operator=(const GstCaptureDevice&) = delete;

  std::string localizedName() const override;

  GstDevice* const device;
};

// An opened device: its source inside a pipeline that is ready (the device
// is open) and ends in the converter and the sink that frames leave by.
// Each element pointer is owned by `pipeline`.
class GstDeviceInput final : public CaptureDeviceInput {
 public:
  GstDeviceInput(std::shared_ptr<GstCaptureDevice> opened, GstElement* bin,
                 GstElement* deviceSource, GstElement* appSink)
      : device(std::move(opened)), pipeline(bin), source(deviceSource), sink(appSink) {}
  ~GstDeviceInput() override {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  GstDeviceInput(const GstDeviceInput&) = delete;
  GstDeviceInput& operator=(const GstDeviceInput&) = delete;

  const std::shared_ptr<GstCaptureDevice> device;
  GstElement* const pipeline;
  GstElement* const source;  // the device's own element, whose errors may say it is gone
  GstElement* const sink;
};

// Where frames go: set on the main thread before the session starts, read
// by the session afterwards.
class GstVideoDataOutput final : public VideoDataOutput {
 public:
  void setAlwaysDiscardsLateVideoFrames(bool discard) override { discardsLate = discard; }
  // Frames are always "420v": the pipeline converts whatever the device gives.
  void setVideoSettings(PixelFormat) override {}
  void setSampleBufferDelegate(std::weak_ptr<SampleBufferDelegate> newDelegate,
                               std::shared_ptr<Queue> newQueue) override {
    delegate = std::move(newDelegate);
    queue = std::move(newQueue);
  }

  std::atomic<bool> discardsLate{false};
  std::weak_ptr<SampleBufferDelegate> delegate;
  std::shared_ptr<Queue> queue;
};

}  // namespace platform::gstreamer
