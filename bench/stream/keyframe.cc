#include <algorithm>
#include <chrono>
#include <random>

#include "parent/child_process.h"
#include "parent/message_splitter.h"
#include "stream/modes.h"
#include "stream/paced_run.h"
#include "stream/table.h"

namespace stream_bench {

using Clock = std::chrono::steady_clock;
using iphone_screen::MessageType;
using parent::code;

// `keyframe` lines sent at random moments of a paced stream, each timed
// from its write to the first key frame read after it.
int keyFrames(const std::string& file, int width, int height, int requests) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  parent::ChildProcess child(
      program(), {},
      {{"IPHONE_SCREEN_SIM_SCENARIO", "replay=" + file + " sizes=" + size + " fps=60"}});
  parent::MessageSplitter splitter;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause(300, 1300);  // ms between requests
  std::vector<double> answers;
  std::int64_t asked = 0;  // when the request waiting for its key frame was sent
  auto nextAt = Clock::now() + std::chrono::seconds(2);  // once the stream has settled
  const auto start = Clock::now();
  while (static_cast<int>(answers.size()) < requests &&
         Clock::now() - start < std::chrono::seconds(60)) {
    const auto bytes = child.takeOutput(std::chrono::milliseconds(2));
    if (!bytes) break;
    const std::int64_t now = nanosecondsNow();
    splitter.add(*bytes);
    while (auto message = splitter.next()) {
      if (asked == 0 || message->type != code(MessageType::keyFrame)) continue;
      answers.push_back(static_cast<double>(now - asked) / 1e6);
      asked = 0;
      nextAt = Clock::now() + std::chrono::milliseconds(pause(random));
    }
    if (asked == 0 && Clock::now() >= nextAt) {
      asked = nanosecondsNow();
      child.writeInput("keyframe\n");
    }
  }
  child.closeInput();
  child.wait(std::chrono::seconds(10));
  const auto within =
      std::count_if(answers.begin(), answers.end(), [](double ms) { return ms <= 100; });
  row("keyframe on request " + size + ": answered within 100 ms (of " + std::to_string(requests) +
          ")",
      std::to_string(within), "", "");
  row("keyframe on request " + size + ": answer p50 (ms)", format("%.1f", median(answers)), "", "");
  row("keyframe on request " + size + ": answer max (ms)", format("%.1f", percentile(answers, 100)),
      "", "");
  return 0;
}
}  // namespace stream_bench
