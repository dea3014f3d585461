#pragma once

// What a GStreamer error says, for the report a person reads, and whether it
// is the device going away.

#include <gst/gst.h>

#include <string>

namespace platform::gstreamer {

// GStreamer's message, on one line, and in parentheses what the debug text
// adds that a person can act on: the system's words ("system error:
// Permission denied"), the plug-in that is missing ("Missing decoder:
// JPEG"), or why streaming stopped ("streaming stopped, reason
// not-negotiated"). The code's whereabouts and the caps are left out.
std::string describeError(const GError* error, const gchar* debug);

// The same, for an error message of a bus.
// REQUIRES: `message` is a GST_MESSAGE_ERROR.
std::string describeError(GstMessage* message);

// Whether an error message is the device's source saying that its device
// is gone: a resource error of `source` (or an element inside it) that is
// "not found", or whose debug text gives the system's words for a device
// that is missing (ENODEV, ENXIO), as a V4L2 source's read does after an
// unplug.
bool saysDeviceGone(GstMessage* message, GstElement* source);

}  // namespace platform::gstreamer
