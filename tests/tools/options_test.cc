// iphone-screen-record's command line.

#include "recorder/options.h"

#include <gtest/gtest.h>

namespace {

using recorder::CommandLine;
using Asks = CommandLine::Asks;

// After "--" nothing is read as the recorder's own option, so the "--help" there is passed on and
// the line still asks to record. An empty command line is valid too: 5 seconds into screen.mp4.
TEST(RecorderOptions, ReadsEachOptionAndPassesWhatFollowsTheDashesToTheProgram) {
  const auto line =
      recorder::parseCommandLine({"--seconds", "2.5", "--mp4", "out.d/screen", "--png", "a.png",
                                  "--program", "prog", "--", "--name", "My iPhone", "--help"});
  ASSERT_EQ(line.asks, Asks::record) << line.problem;
  EXPECT_EQ(line.options.seconds, 2.5);
  EXPECT_EQ(line.options.mp4, "out.d/screen");
  EXPECT_EQ(line.options.png, "a.png");
  EXPECT_EQ(line.options.program, "prog");
  EXPECT_EQ(line.options.arguments, (std::vector<std::string>{"--name", "My iPhone", "--help"}));
  const auto defaults = recorder::parseCommandLine({});
  EXPECT_EQ(defaults.asks, Asks::record);
  EXPECT_EQ(defaults.options.seconds, 5);
  EXPECT_EQ(defaults.options.mp4, "screen.mp4");
}

// Help wins even after a valid option. The wrong rows cover an unknown option, a value that is
// missing or empty, seconds that are zero, negative, not finite or followed by a letter, and a
// bare file name.
TEST(RecorderOptions, HelpAndVersionWinAndAnythingElseIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    Asks asks;
  };
  const Case cases[] = {
      {{"--help"}, Asks::help},
      {{"-h"}, Asks::help},
      {{"--seconds", "3", "--help"}, Asks::help},
      {{"--version"}, Asks::version},
      {{"--frobnicate"}, Asks::wrong},
      {{"--mp4"}, Asks::wrong},
      {{"--mp4", ""}, Asks::wrong},
      {{"--seconds", "0"}, Asks::wrong},
      {{"--seconds", "-1"}, Asks::wrong},
      {{"--seconds", "5s"}, Asks::wrong},
      {{"--seconds", "nan"}, Asks::wrong},
      {{"--seconds", "inf"}, Asks::wrong},
      {{"--seconds", ""}, Asks::wrong},
      {{"screen.mp4"}, Asks::wrong},
  };
  for (const auto& c : cases) {
    const auto line = recorder::parseCommandLine(c.arguments);
    EXPECT_EQ(line.asks, c.asks) << c.arguments.front();
    // The problem text is there exactly when the line is wrong, so a caller may print it in that
    // case alone.
    EXPECT_EQ(line.problem.empty(), c.asks != Asks::wrong) << c.arguments.front();
  }
}

}  // namespace
