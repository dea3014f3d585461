#pragma once

// Cuts a device's frames to the phone's picture (picture_finder.h) where it
// costs least.

#include <gst/gst.h>

namespace platform::gstreamer {

// Looks at every frame that enters `crop` (a videocrop element in front of
// the converter, which converts to `frameCaps`) and cuts it to the phone's
// picture: by `crop` itself when the frame is to be converted, so that only
// the picture is (a card's MJPEG or YUY2: the bars cost nothing more than a
// look); by a crop meta on the frame when it goes to the encoder as it is,
// which wrapSample honours as an offset into the same planes, so that no
// frame is copied. Frames that are not 8-bit Y'CbCr go on whole.
// `frameCaps` is copied.
// REQUIRES: `crop` lives as long as its pipeline streams (the pipeline holds it).
void cropToPicture(GstElement* crop, const GstCaps* frameCaps);

}  // namespace platform::gstreamer
