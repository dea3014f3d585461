#pragma once

// The screenshot requests a parent has sent and the answers that come back.
// The program answers its requests in the order it read them, each answer
// naming the path asked for; so an answer goes to the oldest request for its
// path still waiting, and any request older than that one will never be
// answered (its answer was lost) and fails at once, rather than taking the
// answer meant for a later request of the same path.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parent {

enum class ScreenshotOutcome {
  waiting,
  saved,       // answered {"ok":true}
  notSaved,    // answered {"ok":false}
  passedOver,  // the answer to a later request came first
  ended,       // the screen ended before an answer came
};

struct PngAnswer {
  std::string path;
  bool ok = false;
};

// The answer that a png message's payload holds ({"png":STRING,"ok":BOOLEAN},
// other members ignored); none when it is not one.
std::optional<PngAnswer> pngAnswerOf(std::string_view payload);

class ScreenshotRequests {
 public:
  // A request for `path`, waiting from now: its number, counted from 0. None
  // while protocol::waitingScreenshots requests wait, so that a program that
  // never answers cannot make a parent hold requests without end.
  std::optional<std::size_t> ask(std::string path);

  // Gives the answer in a png message's payload to the request it answers,
  // and fails the older ones it passes over: the request answered, or none
  // when the payload is no answer or nobody waits for its path.
  std::optional<std::size_t> answer(std::string_view payload);

  // Fails every request still waiting: the screen has ended.
  void end();

  ScreenshotOutcome outcome(std::size_t request) const { return outcomes_.at(request); }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  struct Waiting {
    std::size_t request;
    std::string path;
  };
  std::deque<Waiting> waiting_;  // oldest first
  std::vector<ScreenshotOutcome> outcomes_;
};

}  // namespace parent
