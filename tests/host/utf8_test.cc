/*
 * Checks repairUtf8 and isUtf8 against each other over one table. Repair must give the listed
 * bytes, its result must be well formed, and the input must count as well formed exactly when
 * repair leaves it unchanged.
 */
#include "host/utf8.h"

#include <gtest/gtest.h>

namespace iphone_screen {
namespace {

struct RepairCase {
  const char* what;
  std::string bytes;
  std::string repaired;
};

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, RepairsEachIllFormedSequenceWithOneReplacement) {
  // A valid beginning that breaks off gets a single replacement, as E2 82 does. E0 80 AF gets
  // three: 80 may not follow E0, so each byte is ill-formed by itself.
  const RepairCase cases[] = {
      {"ascii", "shot.png", "shot.png"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB1",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB1"},
      {"lone continuation", "a\x80z", "a" + fffd + "z"},
      {"lead without continuation", "a\xC3z", "a" + fffd + "z"},
      {"truncated at end", "a\xE2\x82", "a" + fffd},
      {"overlong two bytes", "\xC0\xAF", fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"invalid lead bytes", "\xF5\xFF", fffd + fffd},
      {"maximal subpart of four bytes", "\xF0\x9F\x93z", fffd + "z"},
      {"nul stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repairUtf8(c.bytes), c.repaired) << c.what;
    EXPECT_TRUE(isUtf8(repairUtf8(c.bytes))) << c.what;
    EXPECT_EQ(isUtf8(c.bytes), c.bytes == c.repaired) << c.what;
  }
}

}  // namespace
}  // namespace iphone_screen
