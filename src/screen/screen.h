#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_delegate.h"
#include "platform/compression_session.h"
#include "platform/image_buffer.h"
#include "platform/png_writer.h"

namespace iphone_screen {

// The one object that takes the iPhone's frames: it keeps the latest image,
// serves screenshots, (re)starts the H.264 encoder for each frame size and
// forwards what the encoder gives back as messages.
//
// Threads: captureOutput, start, screenshot and savePng run on framesQueue
// only, so the members used there need no lock. encoded runs on the
// encoder's thread and shares only `configuration` (and the session it
// belongs to) with start, under configurationLock.
//
// Make it with std::make_shared: the encoder's output handlers hold it
// weakly.
class Screen final : public platform::SampleBufferDelegate, public std::enable_shared_from_this<Screen> {
 public:
  Screen(std::shared_ptr<platform::CompressionSessions> sessions, std::shared_ptr<platform::PngWriter> pictures);

  struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
  };

  // framesQueue only: the H.264 session that frames go to, replaced by start.
  std::shared_ptr<platform::CompressionSession> encoder;
  // framesQueue only: the frame size that `encoder` was started for.
  Size size;
  // Guarded by configurationLock: the decoder configuration record sent for
  // the current session; none until its first record has gone out.
  std::optional<std::vector<std::uint8_t>> configuration;
  // framesQueue only: the image of the most recent frame.
  std::shared_ptr<const platform::ImageBuffer> latest;
  // framesQueue only: paths asked for before the first frame, oldest first.
  std::vector<std::string> asked;

  std::mutex configurationLock;

  // The frame callback (framesQueue): keeps the image, answers waiting
  // screenshots, restarts the encoder on a new size, encodes the frame.
  void captureOutput(platform::VideoDataOutput* output, std::shared_ptr<const platform::SampleBuffer> sample,
                     platform::CaptureConnection* connection) override;

  // Replaces the encoder with a new session for width × height, announcing
  // the size first; ends the program when no session can be made
  // (framesQueue).
  void start(std::int64_t width, std::int64_t height);

  // Forwards one sample of encoder session `session` (the encoder's thread):
  // the session's configuration record once, then the sample.
  void encoded(const platform::SampleBuffer& sample, std::uint64_t session);

  // Saves the latest image at `path` and answers, or waits for the first
  // frame (framesQueue).
  void screenshot(const std::string& path);

  // Writes `buffer` as a PNG file at `path`; true when written (framesQueue).
  bool savePng(const std::shared_ptr<const platform::ImageBuffer>& buffer, const std::string& path);

 private:
  const std::shared_ptr<platform::CompressionSessions> sessions_;
  const std::shared_ptr<platform::PngWriter> pictures_;

  // Guarded by configurationLock; written on framesQueue only, so read there
  // without it. Counts the sessions that start made: an output handler
  // carries the number of the session it was made for, and an output of a
  // session that has since been replaced sends nothing, so it can never
  // stand in for the new session's record.
  std::uint64_t session_ = 0;
};

}  // namespace iphone_screen
