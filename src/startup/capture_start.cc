#include "startup/capture_start.h"

#include "host/command_reader.h"
#include "host/error_report.h"
#include "host/output_stream.h"
#include "screen/screen.h"
#include "startup/state.h"

namespace iphone_screen {

void startCapture() {
  auto& capture = *backends.capture;
  output = platform::standardOutput();
  writing = platform::makeSerialQueue("writing");
  session = capture.makeSession();

  std::string error;
  auto input = capture.makeDeviceInput(device, error);
  if (input == nullptr) fail("failed", error);
  session->addInput(std::move(input));

  frames = capture.makeVideoDataOutput();
  frames->setAlwaysDiscardsLateVideoFrames(true);
  frames->setVideoSettings(platform::PixelFormat::biPlanar420VideoRange);
  screen = std::make_shared<Screen>(backends.encoders, backends.pictures);
  framesQueue = platform::makeSerialQueue("frames");
  frames->setSampleBufferDelegate(screen, framesQueue);
  session->addOutput(frames);
  // Frames may flow from here on, before the first command line is read.
  session->startRunning();

  given = {};
  platform::standardInput()->setReadabilityHandler(readCommands);
  watchUnplug();
}

void watchUnplug() {
  backends.capture->observeDisconnection(device, [] { fail("no-iphone", "The iPhone was unplugged."); });
}

}  // namespace iphone_screen
