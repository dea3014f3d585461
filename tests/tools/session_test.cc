// An encoder session's size and codec string, from the messages that open it.

#include "parent/session.h"

#include <gtest/gtest.h>

namespace {

TEST(Session, ASizeIsTwoPositiveWholeNumbersOrUnknown) {
  struct Case {
    const char* payload;
    std::int64_t width, height;
  };
  // The largest width accepted here is 9007199254740991, which is 2^53 - 1; one more is refused.
  // Unknown is told as 0 by 0, so a valid width beside a bad height is dropped too.
  const Case cases[] = {
      {"{\"width\":1170,\"height\":2532}", 1170, 2532},
      {"{\"height\":48,\"width\":64,\"depth\":1}", 64, 48},
      {"{\"width\":64.0,\"height\":4.8e1}", 64, 48},  // the same numbers to JSON
      {"{\"width\":9007199254740991,\"height\":1}", 9007199254740991, 1},
      {"{\"width\":-1,\"height\":\"tall\"}", 0, 0},
      {"{\"width\":64,\"height\":0}", 0, 0},  // one bad dimension: neither is known
      {"{\"width\":64.5,\"height\":48}", 0, 0},
      {"{\"width\":9007199254740992,\"height\":48}", 0, 0},
      {"{\"width\":true,\"height\":48}", 0, 0},
      {"{\"width\":64}", 0, 0},
      {"[64,48]", 0, 0},
      {"not json", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    const auto size = parent::sizeOfMessage(c.payload);
    EXPECT_EQ(size.width, c.width) << c.payload;
    EXPECT_EQ(size.height, c.height) << c.payload;
  }
}

TEST(Session, TheCodecStringIsTheRecordsProfileConstraintsAndLevelInLowerCaseHex) {
  // The lengths are given because a zero byte inside the literal would otherwise end the string
  // early. After the version byte 01, the bytes 64 00 1F become the digits 64001f, with leading
  // zeros kept; the FF behind them changes nothing.
  EXPECT_EQ(parent::codecString(std::string("\x01\x64\x00\x1F\xFF", 5)), "avc1.64001f");
  EXPECT_EQ(parent::codecString(std::string("\x01\x4D\x40\x2A", 4)), "avc1.4d402a");
  EXPECT_FALSE(parent::codecString(std::string("\x01\x64\x00", 3)));      // cut short
  // All four bytes are there, so the leading 00 alone makes this fail.
  EXPECT_FALSE(parent::codecString(std::string("\x00\x64\x00\x1F", 4)));  // not version 1
  EXPECT_FALSE(parent::codecString(""));
}

}  // namespace
