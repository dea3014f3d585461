#pragma once

#include <memory>

#include "platform/capture.h"

namespace platform::gstreamer {

// The capture services over GStreamer: the devices of class "Video/Source"
// that its device monitor offers (capture cards, cameras, PipeWire sources),
// opened through their own elements, converted when needed to NV12 in
// BT.709 video range. Initialises GStreamer.
std::shared_ptr<Capture> gstreamerCapture();

}  // namespace platform::gstreamer
