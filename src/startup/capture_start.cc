#include "startup/capture_start.h"

#include "host/command_reader.h"
#include "host/error_report.h"
#include "host/output_stream.h"
#include "host/process.h"
#include "screen/screen.h"
#include "startup/state.h"

namespace iphone_screen {
namespace {

[[noreturn]] void cannotCapture(const std::string& description) { fail("failed", description); }

}  // namespace

void startCapture() {
  auto& capture = *backends.capture;
  output = process->standardOutput();
  session = capture.makeSession();

  std::string error;
  auto input = capture.makeDeviceInput(device, error);
  if (input == nullptr) cannotCapture(error);
  session->addInput(std::move(input));

  frames = capture.makeVideoDataOutput();
  frames->setAlwaysDiscardsLateVideoFrames(true);
  frames->setVideoSettings(platform::PixelFormat::biPlanar420VideoRange);
  screen = std::make_shared<Screen>(backends.encoders, backends.pictures);
  framesQueue = platform::makeSerialQueue("frames");
  frames->setSampleBufferDelegate(screen, framesQueue);
  session->addOutput(frames);
  // The watch comes before the session runs: a device unplugged while the
  // capture starts, or before its first frame, must still end the program.
  // Registered after startRunning, such an unplug would be missed and the
  // program would wait for ever for frames that never come.
  watchUnplug();
  // Likewise, a session that fails as it starts must end the program.
  watchRuntimeErrors();
  // Frames may flow from here on, before the first command line is read.
  session->startRunning();

  given = {};
  process->standardInput()->setReadabilityHandler(readCommands);
}

void watchUnplug() {
  backends.capture->observeDisconnection(device,
                                         [] { fail("no-iphone", "The iPhone was unplugged."); });
}

void watchRuntimeErrors() {
  backends.capture->observeRuntimeError(
      session, [](const std::string& description) { cannotCapture(description); });
}

}  // namespace iphone_screen
