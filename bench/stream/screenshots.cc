#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <numeric>

#include "parent/child_process.h"
#include "parent/message_splitter.h"
#include "stream/modes.h"
#include "stream/paced_run.h"
#include "stream/table.h"

namespace stream_bench {

using Clock = std::chrono::steady_clock;
using iphone_screen::MessageType;
using parent::code;

// Streaming at 60 fps with 2 screenshots a second (ours) against streaming
// alone (the peer), alternated in the same run so that both see the same
// machine. The goal is no worse with screenshots than without.
int screenshots(const std::string& file, int width, int height, double seconds, int repetitions) {
  std::vector<double> answers, withP99, withoutP99, withDropped, withoutDropped;
  long withReached = 0, withoutReached = 0;
  for (int i = 0; i < repetitions; ++i) {
    const Paced without = paced(file, width, height, seconds);
    const Paced with = paced(file, width, height, seconds, {.screenshotEvery = 0.5});
    answers.insert(answers.end(), with.screenshotAnswers.begin(), with.screenshotAnswers.end());
    withP99.push_back(percentile(with.latencies, 99));
    withoutP99.push_back(percentile(without.latencies, 99));
    withDropped.push_back(static_cast<double>(with.dropped));
    withoutDropped.push_back(static_cast<double>(without.dropped));
    withReached += with.reached;
    withoutReached += without.reached;
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string runs =
      " (median of " + std::to_string(repetitions) + " runs of " + format("%.0f", seconds) + " s)";
  row("screenshot while streaming " + size + ": answer p50 (ms)",
      format("%.1f", percentile(answers, 50)), "", "");
  row("latency " + size + " with 2 screenshots/s vs none: p99 (ms)" + runs,
      format("%.1f", median(withP99)), format("%.1f", median(withoutP99)),
      format("%.2f", median(withP99) / median(withoutP99)));
  row("frames dropped " + size + " with 2 screenshots/s vs none (of " +
          std::to_string(withReached) + " / " + std::to_string(withoutReached) + ")",
      format("%.0f", std::accumulate(withDropped.begin(), withDropped.end(), 0.0)),
      format("%.0f", std::accumulate(withoutDropped.begin(), withoutDropped.end(), 0.0)), "");
  return 0;
}

// A burst of 150 screenshot requests (5 paths in turn) in one write while
// streaming at 60 fps: how long until every one is answered, and the longest
// gap between two samples from the burst until a second after its last
// answer. The peer column is the longest gap in the same length of time
// just before the burst, the stream's own.
int burst(const std::string& file, int width, int height, int repetitions) {
  constexpr int requests = 150;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<double> answeredIn, gapsDuring, gapsBefore;
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    parent::ChildProcess child(
        program(), {},
        {{"IPHONE_SCREEN_SIM_SCENARIO", "replay=" + file + " sizes=" + size + " fps=60"}});
    parent::MessageSplitter splitter;
    std::vector<std::int64_t> samples;
    std::int64_t sent = 0, lastAnswer = 0;
    int answers = 0;
    const auto start = Clock::now();
    std::string input;
    for (int i = 0; i < requests; ++i)
      input += "png /dev/shm/iphone-screen-burst-" + std::to_string(::getpid()) + "-" +
               std::to_string(i % 5) + ".png\n";
    while (Clock::now() - start < std::chrono::seconds(20)) {
      const auto bytes = child.takeOutput(std::chrono::milliseconds(2));
      if (!bytes) break;
      const std::int64_t now = nanosecondsNow();
      splitter.add(*bytes);
      while (auto message = splitter.next()) {
        if (message->type == code(MessageType::keyFrame) ||
            message->type == code(MessageType::deltaFrame))
          samples.push_back(now);
        if (message->type == code(MessageType::png) && ++answers == requests) lastAnswer = now;
      }
      // The stream has settled for 3 s when the burst comes.
      if (sent == 0 && Clock::now() - start >= std::chrono::seconds(3)) {
        sent = nanosecondsNow();
        child.writeInput(input);
      }
      if (lastAnswer != 0 && now - lastAnswer > 1'000'000'000) break;
    }
    child.closeInput();
    child.wait(std::chrono::seconds(10));
    for (int i = 0; i < 5; ++i)
      std::remove(("/dev/shm/iphone-screen-burst-" + std::to_string(::getpid()) + "-" +
                   std::to_string(i) + ".png")
                      .c_str());
    if (lastAnswer == 0) {
      std::fprintf(stderr, "burst: only %d of %d answered\n", answers, requests);
      return 1;
    }
    auto longestGap = [&](std::int64_t from, std::int64_t to) {
      std::int64_t longest = 0, previous = from;
      for (const std::int64_t at : samples) {
        if (at < from) continue;
        if (at > to) break;
        longest = std::max(longest, at - previous);
        previous = at;
      }
      return static_cast<double>(std::max(longest, to - previous)) / 1e6;
    };
    const std::int64_t window = lastAnswer + 1'000'000'000 - sent;
    answeredIn.push_back(static_cast<double>(lastAnswer - sent) / 1e6);
    gapsDuring.push_back(longestGap(sent, lastAnswer + 1'000'000'000));
    gapsBefore.push_back(longestGap(sent - window, sent));
  }
  const std::string runs = " (median of " + std::to_string(repetitions) + ")";
  row("burst of 150 screenshots " + size + ": all answered (ms)" + runs,
      format("%.0f", median(answeredIn)), "", "");
  row("burst of 150 screenshots " + size + ": longest gap between samples vs before (ms)" + runs,
      format("%.0f", median(gapsDuring)), format("%.0f", median(gapsBefore)),
      format("%.2f", median(gapsDuring) / median(gapsBefore)));
  return 0;
}
}  // namespace stream_bench
