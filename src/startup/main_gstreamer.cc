// iphone-screen: the program over this machine's backends, capturing a
// device that GStreamer offers (a capture card, a camera, a PipeWire source).

#include "platform/gstreamer/gst_capture.h"
#include "platform/image/png_files.h"
#include "platform/x264/x264_compression.h"
#include "startup/stages.h"

int main(int argc, char** argv) {
  return iphone_screen::runStages(argc, argv, [] {
    return iphone_screen::Backends{platform::gstreamer::gstreamerCapture(),
                                   platform::x264::compressionSessions(),
                                   platform::image::pngWriter()};
  });
}
