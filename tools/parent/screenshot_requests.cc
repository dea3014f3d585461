#include "parent/screenshot_requests.h"

#include <algorithm>

#include "parent/json.h"
#include "parent/protocol.h"

namespace parent {

std::optional<PngAnswer> pngAnswerOf(std::string_view payload) {
  const auto answer = parseJson(payload);
  if (!answer) return std::nullopt;
  const auto* path = answer->memberAs<std::string>("png");
  const auto* ok = answer->memberAs<bool>("ok");
  if (path == nullptr || ok == nullptr) return std::nullopt;
  return PngAnswer{*path, *ok};
}

std::optional<std::size_t> ScreenshotRequests::ask(std::string path) {
  if (waiting_.size() >= protocol::waitingScreenshots) return std::nullopt;
  const std::size_t request = outcomes_.size();
  outcomes_.push_back(ScreenshotOutcome::waiting);
  waiting_.push_back({request, std::move(path)});
  return request;
}

std::optional<std::size_t> ScreenshotRequests::answer(std::string_view payload) {
  const auto answer = pngAnswerOf(payload);
  if (!answer) return std::nullopt;
  const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const Waiting& w) { return w.path == answer->path; });
  if (found == waiting_.end()) return std::nullopt;
  for (auto older = waiting_.begin(); older != found; ++older)
    outcomes_[older->request] = ScreenshotOutcome::passedOver;
  const std::size_t request = found->request;
  outcomes_[request] = answer->ok ? ScreenshotOutcome::saved : ScreenshotOutcome::notSaved;
  waiting_.erase(waiting_.begin(), std::next(found));
  return request;
}

void ScreenshotRequests::end() {
  for (const auto& w : waiting_) outcomes_[w.request] = ScreenshotOutcome::ended;
  waiting_.clear();
}

}  // namespace parent
