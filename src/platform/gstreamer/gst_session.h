#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/capture.h"
#include "platform/gstreamer/device_watch.h"

namespace platform::gstreamer {

// A capture session over the pipeline of one opened device. Its frames go
// to the output's delegate on the output's queue, one at a time; when the
// delegate is still busy, only the newest frame waits (with discarding of
// late frames) or all wait in order (without). Once
// running, the end of the device's stream, or an error that says the device
// is gone, is posted to `watch` as the device gone; any other error goes to
// the runtime error's observer (to `watch` as well when there is none).
std::shared_ptr<CaptureSession> makeSession(std::shared_ptr<DeviceWatch> watch);

// The observer of `session`'s runtime error, called once with GStreamer's
// description on the session's own thread.
// REQUIRES: the main thread, before the session starts; `session` from
// makeSession.
void observeRuntimeError(CaptureSession& session, std::function<void(const std::string&)> handler);

}  // namespace platform::gstreamer
