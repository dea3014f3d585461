#pragma once

// How a running capture pipeline ends, told apart: the device going away,
// or the capture failing with GStreamer's words.

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gstreamer/capture_objects.h"
#include "platform/gstreamer/device_watch.h"

namespace platform::gstreamer {

// Watches `pipeline` from now on, until its first error or the end of its
// stream. The end of the stream (a live source ends only when its device
// does), or an error of `source` that says the device is gone, is posted to
// `watch` as `device` gone. Any other error (a failed start, frames that
// cannot be negotiated or decoded, a missing plug-in) goes to `failed` with
// GStreamer's description, on a thread of the watcher's, unless the monitor
// removes the device within a second of it: a card pulled out may first
// only say that it could not be read. With no `failed`, every error is the
// device gone. The pipeline's other messages are dropped as they come.
// REQUIRES: called once per pipeline, before it plays; `source` is in
// `pipeline`, which lives until the process ends.
void watchPipelineEnd(GstElement* pipeline, GstElement* source,
                      std::shared_ptr<GstCaptureDevice> device, std::shared_ptr<DeviceWatch> watch,
                      std::function<void(const std::string&)> failed);

}  // namespace platform::gstreamer
