#pragma once

#include <gst/gst.h>

#include <memory>

#include "platform/sample_buffer.h"

namespace platform::gstreamer {

// A captured frame from an NV12 BT.709 video-range sample, its planes
// wrapped, not copied: the sample stays mapped and referenced until the last
// holder of the image lets go. A crop meta on the buffer (the phone's
// picture between black bars, picture_crop.h) makes the image that part of
// the frame, an offset into the same planes. Takes over the caller's
// reference to `sample`. Gives a frame without an image if the sample
// cannot be mapped.
std::shared_ptr<SampleBuffer> wrapSample(GstSample* sample);

}  // namespace platform::gstreamer
