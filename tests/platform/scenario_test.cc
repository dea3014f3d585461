// The simulated phone's scenario: what it takes and what it refuses.

#include "platform/sim/scenario.h"

#include <gtest/gtest.h>

namespace platform::sim {
namespace {

TEST(Scenario, RefusesTimesAndRatesThatNoClockHolds) {
  // Taken as 0 once, these ran a test at once instead of refusing it.
  const char* refused[] = {"startDelay=inf", "startDelay=1e300", "startDelay=-1", "startDelay=nan",
                           "answerDelay=1e300", "answerDelay=inf", "answerDelay=nan", "fps=inf",
                           "fps=nan", "fps=0", "startDelay=", "startDelay=1s",
                           // Slower than 0.001 frames a second, frames have no
                           // timescale, and their period soon passes the
                           // clock's nanoseconds.
                           "fps=0.0009", "fps=1e-10", "fps=1e-300"};
  for (const char* word : refused) {
    std::string error;
    EXPECT_FALSE(parseScenario(word, error).has_value()) << word;
    EXPECT_EQ(error, word);
  }
}

TEST(Scenario, RefusesCountsBeyondSixtyFourBits) {
  // 2^64 and more once aborted the simulator instead of giving its report.
  const char* refused[] = {
      "frames=18446744073709551616",           "unplugAfter=99999999999999999999999",
      "unplugOtherAfter=18446744073709551616", "noImageEvery=18446744073709551616",
      "refuseEncoder=1,18446744073709551616",  "sizes=64x64,32x32@18446744073709551616"};
  for (const char* word : refused) {
    std::string error;
    EXPECT_FALSE(parseScenario(word, error).has_value()) << word;
    EXPECT_EQ(error, word);
  }
  std::string error;
  const auto largest = parseScenario("frames=18446744073709551615", error);
  ASSERT_TRUE(largest.has_value()) << error;
  EXPECT_EQ(largest->frames, 18446744073709551615u);
}

TEST(Scenario, TakesTimesAndRatesInRange) {
  std::string error;
  const auto scenario = parseScenario("startDelay=0.5 answerDelay=0 fps=30", error);
  ASSERT_TRUE(scenario.has_value()) << error;
  EXPECT_EQ(scenario->startDelay, 0.5);
  EXPECT_EQ(scenario->answerDelay, 0);
  EXPECT_EQ(scenario->fps, 30);
  for (const char* rate : {"fps=0.001", "fps=1000"})
    EXPECT_TRUE(parseScenario(rate, error).has_value()) << rate;
}

TEST(Scenario, TakesTheEncodersEffortAsItFollowsTheMachineOrFixed) {
  std::string error;
  EXPECT_FALSE(parseScenario("", error)->effortFixed) << "the product's own: it follows";
  EXPECT_FALSE(parseScenario("effort=adapts", error)->effortFixed);
  EXPECT_TRUE(parseScenario("effort=fixed rungLog=/dev/null", error)->effortFixed);
  EXPECT_EQ(parseScenario("rungLog=a%20b", error)->rungLog, "a b");
  for (const char* word : {"effort=", "effort=low", "effort"}) {
    EXPECT_FALSE(parseScenario(word, error).has_value()) << word;
    EXPECT_EQ(error, word);
  }
}

}  // namespace
}  // namespace platform::sim
