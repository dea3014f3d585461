// iphone-screen: the program over this machine's backends, capturing a
// device that GStreamer offers (a capture card, a camera, a PipeWire source).

#include "host/error_report.h"
#include "platform/gstreamer/gst_capture.h"
#include "platform/image/png_writer.h"
#include "platform/posix/main_run_loop.h"
#include "platform/posix/process.h"
#include "platform/x264/x264_compression.h"
#include "startup/stages.h"

int main(int argc, char** argv) {
  iphone_screen::reportUncaughtExceptions();
  iphone_screen::runStages(argc, argv, platform::posix::process(), [] {
    return iphone_screen::Backends{platform::gstreamer::gstreamerCapture(),
                                   platform::x264::compressionSessions(),
                                   platform::image::pngWriter(), platform::posix::mainRunLoop()};
  });
}
