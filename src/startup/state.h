#pragma once

// The module-level state of the startup stages: one of each per process,
// each set once, on the main thread, before the callback that reads it is
// registered, and never torn down. The output stream's `output` lives with
// `write` in host/output_stream.h.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/compression_session.h"
#include "platform/main_run_loop.h"
#include "platform/png_writer.h"
#include "platform/queue.h"

namespace iphone_screen {

// A cursor over the command-line arguments after the program's own name.
struct Arguments {
  std::vector<std::string> list;
  std::size_t next = 0;
};

// The device name asked for with --name; none when not given. Main thread only.
extern std::optional<std::string> name;

// The command line, read by parseArguments. Main thread only.
extern Arguments arguments;

// The platform backends the program runs over, chosen by main once the
// command line has been read; only main names concrete backends. The main
// run loop is where the main thread waits (for the user's answer, between
// discoveries, and for ever once the stream runs).
struct Backends {
  std::shared_ptr<platform::Capture> capture;
  std::shared_ptr<platform::CompressionSessions> encoders;
  std::shared_ptr<platform::PngWriter> pictures;
  std::shared_ptr<platform::MainRunLoop> mainLoop;
};
extern Backends backends;

// The value written to the property that allows screen-capture devices (1,
// true), and that property's address. Main thread only.
extern std::uint32_t allow;
extern platform::PropertyAddress address;

// The chosen device: none while findDevice searches. Main thread only.
extern std::shared_ptr<platform::CaptureDevice> device;

// The capture session and its video data output, made and started by the
// capture start. Main thread only.
extern std::shared_ptr<platform::CaptureSession> session;
extern std::shared_ptr<platform::VideoDataOutput> frames;

class Screen;

// The one Screen, which takes every frame and every screenshot request. Set
// by the capture start before frames or commands can reach it.
extern std::shared_ptr<Screen> screen;

// The serial queue labelled "frames": frames and screenshot requests are
// handled there, one at a time. Set with `screen`.
extern std::shared_ptr<platform::Queue> framesQueue;

}  // namespace iphone_screen
