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
  const bool ok = savePng(latest, path);
  write(MessageType::png, pngPayload(path, ok));
  // Only now: a request holds its path, and its place, until it is answered.
  unanswered.answered(path.size());
}

bool Screen::savePng(const std::shared_ptr<const platform::ImageBuffer>& buffer, const std::string& path) {
  return pictures_->write(*buffer, path);
}

}  // namespace iphone_screen
