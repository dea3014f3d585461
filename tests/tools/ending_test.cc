// How a screen ended: the report's reason, or what the exit says without one.

#include "parent/ending.h"

#include <gtest/gtest.h>

namespace {

using parent::Kill;
using parent::ProgramExit;

// Ends in a line feed, so that text added after it starts a second line.
const std::string unplugged =
    "{\"error\":\"no-iphone\",\"detail\":\"The iPhone was unplugged.\"}\n";

// The rows fix what makes a report: the first line, with or without its line feed, must be an
// object whose error and detail are both strings. Their order and further members don't matter,
// but a report on the second line, after a crash message, doesn't count.
TEST(Report, IsTheFirstLineOfStandardErrorWhenThatIsOne) {
  struct Case {
    std::string standardError;
    const char* kind;  // null: no report
    const char* detail;
  };
  const Case cases[] = {
      {unplugged, "no-iphone", "The iPhone was unplugged."},
      {unplugged + "more words\n", "no-iphone", "The iPhone was unplugged."},
      {"{\"error\":\"failed\",\"detail\":\"cut\"}", "failed", "cut"},  // no line feed yet
      {"{\"detail\":\"d\",\"error\":\"camera\",\"extra\":[1]}\n", "camera", "d"},
      {"Segmentation fault\n" + unplugged, nullptr, nullptr},
      {"{\"error\":\"failed\"}\n", nullptr, nullptr},
      {"{\"error\":\"failed\",\"detail\":3}\n", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto report = parent::reportOf(c.standardError);
    ASSERT_EQ(report.has_value(), c.kind != nullptr) << c.standardError;
    // Here both sides agree that there is no report, and kind and detail are null, so there is
    // nothing to compare.
    if (!report) continue;
    EXPECT_EQ(report->kind, c.kind);
    EXPECT_EQ(report->detail, c.detail);
  }
}

// Near misses stand beside each match: one missing space, full stop or added space drops a detail
// to its kind's fallback, "open-failed" for failed and "not-offered" for no-iphone. The camera row
// gives its reason for an arbitrary detail, and an unlisted kind, or one in other case, gives
// "ended" even with the unplug detail.
TEST(Report, ItsReasonComesFromTheFirstRuleThatMatches) {
  struct Case {
    const char* kind;
    const char* detail;
    const char* reason;
  };
  const Case cases[] = {
      {"failed", "Unknown argument --x", "unknown-argument"},
      {"failed", "Unknown argument", "open-failed"},  // no space: not the start the rule has
      {"failed", "The H.264 encoder didn't start.", "encoder-failed"},
      {"failed", "The H.264 encoder didn't start", "open-failed"},
      {"failed", "", "open-failed"},
      {"camera", "anything", "camera-denied"},
      {"no-iphone", "The iPhone was unplugged.", "unplugged"},
      {"no-iphone", "The iPhone was unplugged. ", "not-offered"},
      {"no-iphone", "", "not-offered"},
      {"overheated", "The iPhone was unplugged.", "ended"},
      {"No-iphone", "The iPhone was unplugged.", "ended"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parent::reasonOf({c.kind, c.detail}), c.reason) << c.kind << ": " << c.detail;
}

TEST(Ending, AReportIsTheReasonWhateverFollowsAndWithoutOneOnlyAnAskedEndIsClean) {
  struct Case {
    const char* what;
    bool report;
    ProgramExit exit;
    const char* reason;  // null: clean
  };
  // Each exit lists whether the program started, its status, its signal, whether the input had
  // been closed, and why the parent killed it. Status -1 goes with a signal or with no start.
  // Signal 11 with the input closed is still "ended": of the signal rows without a report, only
  // the closeTimeout kill is clean.
  const Case cases[] = {
      {"status 0 after the input was closed", false, {true, 0, 0, true, Kill::none}, nullptr},
      {"killed by close() after its time", false, {true, -1, 9, true, Kill::closeTimeout}, nullptr},
      {"status 0 with the input open", false, {true, 0, 0, false, Kill::none}, "ended"},
      {"status 1 after the input was closed", false, {true, 1, 0, true, Kill::none}, "ended"},
      {"status 2 without a report", false, {true, 2, 0, false, Kill::none}, "ended"},
      {"a signal", false, {true, -1, 11, true, Kill::none}, "ended"},
      {"a broken stream", false, {true, -1, 9, false, Kill::brokenStream}, "ended"},
      {"output closed, not exited", false, {true, -1, 9, false, Kill::closedOutput}, "ended"},
      {"report, status 2", true, {true, 2, 0, false, Kill::none}, "unplugged"},
      {"report, status 0", true, {true, 0, 0, false, Kill::none}, "unplugged"},
      {"report, status 0 asked", true, {true, 0, 0, true, Kill::none}, "unplugged"},
      {"report, a signal", true, {true, -1, 9, false, Kill::none}, "unplugged"},
      {"report, closed output", true, {true, -1, 9, false, Kill::closedOutput}, "unplugged"},
      {"not started", false, {false, -1, 0, false, Kill::none}, "not-started"},
  };
  for (const auto& c : cases) {
    // The same report is used in every row that has one, so the reason stays "unplugged" while the
    // exit varies, even for status 0 after an asked end.
    const auto ending = parent::endingOf(c.report ? unplugged : "", c.exit);
    if (c.reason == nullptr)
      EXPECT_FALSE(ending.reason) << c.what << ": " << ending.reason.value_or("");
    else
      EXPECT_EQ(ending.reason.value_or("clean"), c.reason) << c.what;
    EXPECT_EQ(ending.report.has_value(), c.report) << c.what;
  }
}

}  // namespace
