// The command line of the real program, seen from outside as a parent sees
// it. Each argument rule is tested in-process (arguments_test.cc,
// stages_test.cc); here the bytes of argv go to standard error.

#include <gtest/gtest.h>

#include "parent/child_process.h"
#include "support/json.h"

namespace {

TEST(CommandLine, AnUnacceptedArgumentGivesOneStrictJsonLineAndStatusTwo) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--name", "iPhone", "--size"}, "Unknown argument --size"},
      {{"q\"\\\""}, "Unknown argument q'\\'"},
      {{"two\nlines\tand\x01"}, "Unknown argument two\nlines\tand\x01"},
      {{"bad\xFF"}, "Unknown argument bad\xEF\xBF\xBD"},
  };
  for (const auto& [arguments, detail] : cases) {
    const auto finished = parent::run(IPHONE_SCREEN_SIM, arguments);
    EXPECT_EQ(finished.status, 2) << detail;
    EXPECT_EQ(finished.standardOutput, "") << detail;
    const std::string& report = finished.standardError;
    ASSERT_FALSE(report.empty()) << detail;
    EXPECT_EQ(report.find('\n'), report.size() - 1) << "one line, ended by its line feed";
    const auto object = testing_support::parseJsonObject(report.substr(0, report.size() - 1));
    ASSERT_TRUE(object.has_value()) << report;
    EXPECT_EQ(object->size(), 2u) << report;
    EXPECT_EQ(std::get<std::string>(object->at("error")), "failed");
    EXPECT_EQ(std::get<std::string>(object->at("detail")), detail);
  }
}

}  // namespace
