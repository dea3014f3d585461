/*
 * Fixes the report that the host writes when it fails: exact bytes for chosen inputs, then a
 * strict parser over a detail full of awkward bytes, then the exit itself. The first two tests
 * call errorReport and inspect the string it returns. The last one calls fail, which ends the
 * process, so it has to run in a child.
 */
#include "host/error_report.h"

#include <gtest/gtest.h>

#include "support/json.h"

namespace iphone_screen {
namespace {

TEST(ErrorReport, IsOneJsonLineByteForByte) {
  struct Case {
    std::string kind, detail, report;
  };
  const Case cases[] = {
      {"failed", "Unknown argument --size",
       "{\"error\":\"failed\",\"detail\":\"Unknown argument --size\"}\n"},
      {"no-iphone", "The iPhone was unplugged.",
       "{\"error\":\"no-iphone\",\"detail\":\"The iPhone was unplugged.\"}\n"},
      {"failed", "", "{\"error\":\"failed\",\"detail\":\"\"}\n"},
      // Double quotation marks become apostrophes; apostrophes stay.
      {"failed", "Unknown argument a\"b",
       "{\"error\":\"failed\",\"detail\":\"Unknown argument a'b\"}\n"},
      {"camera", "macOS doesn't let Tarnwick use the camera, which an iPhone's screen counts as.",
       "{\"error\":\"camera\",\"detail\":\"macOS doesn't let Tarnwick use the camera, which an "
       "iPhone's screen counts as.\"}\n"},
      // Backslashes and control characters are escaped, so the line stays one JSON line.
      {"failed", "a\\b\nc\td\x01", "{\"error\":\"failed\",\"detail\":\"a\\\\b\\nc\\td\\u0001\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorReport(c.kind, c.detail), c.report);
}

TEST(ErrorReport, AnyDetailGivesAReportAStrictParserAccepts) {
  std::string detail = "Unknown argument ";
  // Starts at 1, so NUL is left out; the newline, the quotation mark and the backslash are all in
  // the range.
  for (int c = 1; c < 0x80; ++c) detail += static_cast<char>(c);
  // 0xFF can't occur in UTF-8, while C3 A9 is a well-formed character: the bad byte must be
  // replaced without harming what follows it.
  detail += "\xFF\xC3\xA9";
  const std::string report = errorReport("failed", detail);
  ASSERT_EQ(report.back(), '\n');
  // The first newline is also the last byte, so the one inside detail must have been escaped.
  ASSERT_EQ(report.find('\n'), report.size() - 1);

  std::vector<std::string> order;
  const auto object = testing_support::parseJsonObject(report.substr(0, report.size() - 1), &order);
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(order, (std::vector<std::string>{"error", "detail"}));
  // Cuts off the three bytes added last, FF C3 A9, and puts EF BF BD (U+FFFD) in place of FF.
  std::string expected = detail.substr(0, detail.size() - 3) + "\xEF\xBF\xBD\xC3\xA9";
  std::replace(expected.begin(), expected.end(), '"', '\'');
  EXPECT_EQ(std::get<std::string>(object->at("detail")), expected);
}

TEST(ErrorReportDeathTest, FailWritesTheReportAndExitsWithStatusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends and matched against the child's standard error, so
  // nothing but the report may appear there.
  EXPECT_EXIT(fail("failed"), testing::ExitedWithCode(2),
              "^\\{\"error\":\"failed\",\"detail\":\"\"\\}\n$");
  EXPECT_EXIT(fail("no-iphone", "The iPhone was unplugged."), testing::ExitedWithCode(2),
              "^\\{\"error\":\"no-iphone\",\"detail\":\"The iPhone was unplugged.\"\\}\n$");
}

}  // namespace
}  // namespace iphone_screen
