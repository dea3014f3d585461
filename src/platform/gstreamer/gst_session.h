#pragma once

#include <memory>

#include "platform/capture.h"
#include "platform/gstreamer/device_watch.h"

namespace platform::gstreamer {

// A capture session over the pipeline of one opened device. Its frames go
// to the output's delegate on the output's queue, one at a time; when the
// delegate is still busy, only the newest frame waits (with discarding of
// late frames) or all wait in order (without). An error or the end of the
// device's stream once running is posted to `watch` as the device gone.
std::shared_ptr<CaptureSession> makeSession(std::shared_ptr<DeviceWatch> watch);

}  // namespace platform::gstreamer
