#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_delegate.h"
#include "platform/compression_session.h"
#include "platform/image_buffer.h"
#include "platform/mutex.h"
#include "platform/png_writer.h"
#include "platform/queue.h"
#include "platform/thread_annotations.h"

namespace iphone_screen {

// The one object that takes the iPhone's frames: it keeps the latest image,
// serves screenshots, (re)starts the H.264 encoder for each frame size and
// forwards what the encoder gives back as messages.
//
// Threads: captureOutput, start and screenshot run on framesQueue only, so
// the members used there need no lock. encoded runs on the encoder's thread
// and shares only `configuration` (and the generation it belongs to) with
// start, under configurationLock. The PNG files are made and written on a
// queue of the Screen's own, "screenshots", so that frames go on meanwhile;
// it shares the waiting requests and the image they will show with
// framesQueue, under screenshotsLock.
//
// Make it with std::make_shared: the encoder's output handlers hold it
// weakly.
class Screen final : public platform::SampleBufferDelegate,
                     public std::enable_shared_from_this<Screen> {
 public:
  Screen(std::shared_ptr<platform::CompressionSessions> sessions,
         std::shared_ptr<platform::PngWriter> pictures);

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
  std::optional<std::vector<std::uint8_t>> configuration GUARDED_BY(configurationLock);
  // framesQueue only: the image of the most recent frame.
  std::shared_ptr<const platform::ImageBuffer> latest;
  // framesQueue only: paths asked for before the first frame, oldest first.
  std::vector<std::string> asked;

  platform::Mutex configurationLock;

  // The frame callback (framesQueue): keeps the image, answers waiting
  // screenshots, restarts the encoder on a new size, encodes the frame.
  void captureOutput(platform::VideoDataOutput* output,
                     std::shared_ptr<const platform::SampleBuffer> sample) override;

  // Replaces the encoder with a new session for width × height, announcing
  // the size first; ends the program when no session can be made
  // (framesQueue).
  void start(std::int64_t width, std::int64_t height);

  // Forwards one sample of the encoder session of `generation` (the
  // encoder's thread): the session's configuration record once, then the
  // sample; nothing for a session that start has since replaced.
  void encoded(const platform::SampleBuffer& sample, std::uint64_t generation);

  // Saves the latest image at `path` and answers, or waits for the first
  // frame (framesQueue). The file is made on the screenshots queue, from the
  // latest frame when the request's turn comes there; answers keep the
  // order of the requests.
  void screenshot(const std::string& path);

  // Writes `buffer` as a PNG file at `path`; true when written (the
  // screenshots queue). Requests that find the same image share one
  // encoding of it.
  bool savePng(const std::shared_ptr<const platform::ImageBuffer>& buffer, const std::string& path);

  // Asks that the next frame encoded be a key frame; all the requests that
  // come before that frame make one key frame. Any thread: the command
  // reader calls it as the line comes.
  void requestKeyFrame();

  // Returns once every screenshot request handed on so far is answered.
  // REQUIRES: not called on the screenshots queue.
  void waitForScreenshots();

 private:
  // Answers every request waiting for the screenshots queue, from one look
  // at the latest image (the screenshots queue).
  void takeScreenshots();

  // The generation of the current encoder session (framesQueue). start, the
  // only writer, runs there too, so this read needs no lock, and it does not
  // wait behind encoded, which holds the lock while it writes a message.
  std::uint64_t currentGeneration() const NO_THREAD_SAFETY_ANALYSIS { return generation_; }

  const std::shared_ptr<platform::CompressionSessions> sessions_;

  // Set by requestKeyFrame on any thread, taken by captureOutput on
  // framesQueue with the next frame it encodes. A flag rather than a task on
  // framesQueue: requests merge into one, so a parent that floods them makes
  // no queue grow.
  std::atomic<bool> keyFrameAsked_ = false;
  const std::shared_ptr<platform::PngWriter> pictures_;

  // Guarded by configurationLock; written on framesQueue only, so read there
  // without it (currentGeneration). Counts the encoder sessions that start
  // made: an output handler carries the generation it was made for, and an
  // output of a session that has since been replaced sends nothing, so it
  // can never stand in for the new session's record.
  std::uint64_t generation_ GUARDED_BY(configurationLock) = 0;

  // Where PNG files are made and written, one batch of requests at a time.
  const std::shared_ptr<platform::Queue> screenshots_;

  platform::Mutex screenshotsLock;
  // Set by captureOutput on framesQueue with each frame, taken by the
  // screenshots queue: the image a screenshot taken now shows.
  std::shared_ptr<const platform::ImageBuffer> shown_ GUARDED_BY(screenshotsLock);
  // Requests handed on by screenshot, oldest first, and whether a batch is
  // already due to take them. Bounded by the command reader's limit on
  // unanswered requests.
  std::vector<std::string> handedOn_ GUARDED_BY(screenshotsLock);
  bool batchDue_ GUARDED_BY(screenshotsLock) = false;

  // The screenshots queue only: the last encoding, and the image it was
  // made from (weakly, so that it keeps no frame alive; a buffer that went
  // back to its pool and came out again as another frame does not match).
  std::weak_ptr<const platform::ImageBuffer> encodedImage_;
  std::shared_ptr<const std::vector<std::uint8_t>> encodedPng_;
};

}  // namespace iphone_screen
