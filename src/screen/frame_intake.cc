#include "screen/screen.h"

namespace iphone_screen {

void Screen::captureOutput(platform::VideoDataOutput*,
                           std::shared_ptr<const platform::SampleBuffer> sample) {
  if (sample == nullptr || sample->imageBuffer == nullptr) return;
  latest = sample->imageBuffer;
  {
    platform::MutexLock lock(screenshotsLock);
    shown_ = latest;
  }

  // Requests that waited for a frame are saved from this very frame, and
  // answered before it is encoded and before a size message for it: no
  // newer frame can be shown until this call returns.
  if (!asked.empty()) {
    const auto waiting = std::move(asked);
    asked.clear();
    for (const auto& path : waiting) screenshot(path);
    waitForScreenshots();
  }

  const auto width = static_cast<std::int64_t>(latest->width());
  const auto height = static_cast<std::int64_t>(latest->height());
  // A session that can no longer keep real time at its effort asks for a
  // new one, which start makes as for a new size.
  if (encoder == nullptr || width != size.width || height != size.height ||
      encoder->wantsNewSession())
    start(width, height);
  if (encoder == nullptr) return;

  // A key frame asked for since the last frame is this one. A new session's
  // first frame is a key frame anyway, and takes the request too.
  const platform::FrameProperties properties{.forceKeyFrame = keyFrameAsked_.exchange(false)};

  // The handler holds the Screen weakly and remembers which encoder session
  // it was made for.
  encoder->encodeFrame(latest, sample->presentationTime, platform::MediaTime::invalid(), properties,
                       [screen = weak_from_this(), generation = currentGeneration()](
                           platform::Status status, std::uint32_t,
                           std::shared_ptr<const platform::SampleBuffer> encodedSample) {
                         if (status != platform::noErr || encodedSample == nullptr) return;
                         if (auto alive = screen.lock()) alive->encoded(*encodedSample, generation);
                       });
}

void Screen::requestKeyFrame() { keyFrameAsked_.store(true); }

}  // namespace iphone_screen
