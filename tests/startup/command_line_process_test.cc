// The command line of the real program, seen from outside as a parent sees it.

#include <gtest/gtest.h>

#include "parent/child_process.h"
#include "support/json.h"

namespace {

using parent::run;

const std::string program = IPHONE_SCREEN_SIM;

TEST(CommandLine, AnUnacceptedArgumentGivesItsReportAndStatusTwo) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--size"}, "Unknown argument --size"},
      {{""}, "Unknown argument "},
      {{"a\"b"}, "Unknown argument a'b"},
      {{"it's"}, "Unknown argument it's"},
      {{"--name=x"}, "Unknown argument --name=x"},
      {{"--NAME", "iPhone"}, "Unknown argument --NAME"},
      {{"--name", "iPhone", "stray"}, "Unknown argument stray"},
  };
  for (const auto& [arguments, detail] : cases) {
    const auto finished = run(program, arguments);
    EXPECT_EQ(finished.status, 2) << detail;
    EXPECT_EQ(finished.standardOutput, "") << detail;
    EXPECT_EQ(finished.standardError, "{\"error\":\"failed\",\"detail\":\"" + detail + "\"}\n");
  }
}

TEST(CommandLine, ABackslashOrControlCharacterStillGivesOneStrictJsonLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\shots\\a.png", "Unknown argument C:\\shots\\a.png"},
      {"two\nlines\tand\x01", "Unknown argument two\nlines\tand\x01"},
      {"q\"\\\"", "Unknown argument q'\\'"},
      {"bad\xFF", "Unknown argument bad\xEF\xBF\xBD"},
  };
  for (const auto& [argument, detail] : cases) {
    const auto finished = run(program, {argument});
    EXPECT_EQ(finished.status, 2);
    const std::string& report = finished.standardError;
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.find('\n'), report.size() - 1) << "one line, ended by its line feed";
    const auto object = testing_support::parseJsonObject(report.substr(0, report.size() - 1));
    ASSERT_TRUE(object.has_value()) << report;
    EXPECT_EQ(std::get<std::string>(object->at("error")), "failed");
    EXPECT_EQ(std::get<std::string>(object->at("detail")), detail);
  }
}

}  // namespace
