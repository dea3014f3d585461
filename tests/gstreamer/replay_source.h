#pragma once

// A live source of raw NV12 frames read from a file, one frame at a time,
// looped, on the clock at a fixed rate: the same frames as the simulated
// phone's benchmark, without a test pattern's drawing cost.

#include <gst/gst.h>

#include <string>

namespace test_devices {

GType replaySourceType();

// A new replay source of `path` (raw NV12 of width × height) at `fps`.
GstElement* makeReplaySource(const std::string& path, int width, int height, int fps);

}  // namespace test_devices
