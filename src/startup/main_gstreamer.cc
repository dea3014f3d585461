// iphone-screen: the program over this machine's backends, capturing a
// device that GStreamer offers (a capture card, a camera, a PipeWire source).

#include "host/utf8.h"
#include "platform/image/spng_writer.h"
#include "platform/gstreamer/gst_capture.h"
#include "platform/x264/x264_compression.h"
#include "startup/arguments.h"
#include "startup/capture_start.h"
#include "startup/device_access.h"
#include "startup/run_loop.h"
#include "startup/state.h"

using namespace iphone_screen;

int main(int argc, char** argv) {
  name.reset();
  for (int i = 1; i < argc; ++i) arguments.list.push_back(repairUtf8(argv[i]));
  arguments.next = 0;
  parseArguments();

  // The whole command line is read before the platform is touched.
  backends = {platform::gstreamer::gstreamerCapture(), platform::x264::compressionSessions(),
              platform::image::pngWriter()};

  allowScreenDevices();
  askCamera();
  findDevice();
  startCapture();
  runMainLoopForever();
  return 0;
}
