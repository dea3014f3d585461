#include <utility>

#include "host/output_stream.h"
#include "host/unanswered_requests.h"
#include "screen/payloads.h"
#include "screen/screen.h"

namespace iphone_screen {

void Screen::screenshot(const std::string& path) {
  if (latest == nullptr) {
    asked.push_back(path);
    return;
  }
  // Making a PNG takes tens of milliseconds; frames go on meanwhile. Requests
  // that come while a batch is due join it.
  bool schedule = false;
  {
    platform::MutexLock lock(screenshotsLock);
    handedOn_.push_back(path);
    schedule = !std::exchange(batchDue_, true);
  }
  if (schedule) screenshots_->async([self = shared_from_this()] { self->takeScreenshots(); });
}

void Screen::takeScreenshots() {
  std::vector<std::string> paths;
  std::shared_ptr<const platform::ImageBuffer> image;
  {
    platform::MutexLock lock(screenshotsLock);
    paths = std::exchange(handedOn_, {});
    batchDue_ = false;
    image = shown_;
  }
  for (const auto& path : paths) {
    const bool ok = savePng(image, path);
    write(MessageType::png, pngPayload(path, ok));
    // Only now: a request holds its path, and its place, until it is answered.
    unanswered.answered(path.size());
  }
}

bool Screen::savePng(const std::shared_ptr<const platform::ImageBuffer>& buffer,
                     const std::string& path) {
  if (buffer == nullptr) return false;
  // The same frame is the same holder, not the same address: a pooled
  // buffer comes back at its old address as another frame.
  const bool sameFrame = !encodedImage_.expired() && !encodedImage_.owner_before(buffer) &&
                         !buffer.owner_before(encodedImage_);
  if (!sameFrame) {
    encodedPng_ = pictures_->encode(*buffer);
    encodedImage_ = buffer;
  }
  return encodedPng_ != nullptr && pictures_->save(*encodedPng_, path);
}

void Screen::waitForScreenshots() {
  screenshots_->sync([] {});
}

}  // namespace iphone_screen
