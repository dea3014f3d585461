#pragma once

#include <gst/gst.h>

#include <memory>

#include "platform/gstreamer/picture_finder.h"
#include "platform/sample_buffer.h"

namespace platform::gstreamer {

// A captured frame from an NV12 BT.709 video-range sample, its planes
// wrapped, not copied: the sample stays mapped and referenced until the last
// holder of the image lets go. The image is the part of the frame that
// `pictures` gives: the phone's picture without the black bars around it,
// an offset into the same planes. Takes over the caller's reference to
// `sample`. Gives a frame without an image if the sample cannot be mapped.
std::shared_ptr<SampleBuffer> wrapSample(GstSample* sample, PictureFinder& pictures);

}  // namespace platform::gstreamer
