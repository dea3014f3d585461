#pragma once

// A live source of frames made from raw NV12 frames in a file, looped, on
// the clock at a fixed rate: the same frames as the simulated phone's
// benchmark, without a test pattern's drawing cost. NV12 frames of the
// file's own size are read one at a time as they are due; any other caps
// (another format, JPEG, a larger frame with the picture between black
// bars) are made from every frame of the file before the first goes out, so
// that streaming costs the device no more than a capture card's frames cost
// the machine.

#include <gst/gst.h>

#include <string>

namespace test_devices {

GType replaySourceType();

// The colours of a JPEG's pixels: full range, BT.601's matrix, as JFIF says
// and GStreamer's JPEG decoder takes them.
inline constexpr const char* jfifColorimetry = "1:4:0:0";

// A new replay source of `path` (raw NV12 of width × height) giving frames
// of `caps` (fixed raw video or image/jpeg, not taken over) at `fps`.
GstElement* makeReplaySource(const std::string& path, int width, int height, const GstCaps* caps,
                             int fps);

}  // namespace test_devices
