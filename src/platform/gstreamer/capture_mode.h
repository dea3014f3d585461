#pragma once

// Which of a device's modes to capture in. A capture card offers many
// (MJPEG and raw YUY2 at several sizes and rates, raw often only at a few
// frames a second over USB 2), and left to negotiation the pipeline may take
// any of them. The one a phone's screen wants: the highest frame rate up to
// 60, then the largest size, then raw (NV12 first, which needs no
// conversion) over MJPEG over other encodings, which cost a decoder.

#include <gst/gst.h>

namespace platform::gstreamer {

// The caps of the mode to ask the device for, fixed (media type, format,
// width, height, frame rate), or none when there is nothing to choose: no
// caps, caps already fixed (one mode, which the device may change by
// itself, as one that follows a phone's rotation does), or sizes given as
// ranges rather than a list of modes (a virtual or scaling source, which
// takes the size the pipeline asks for). The caller owns the caps.
GstCaps* chooseMode(const GstCaps* offered);

}  // namespace platform::gstreamer
