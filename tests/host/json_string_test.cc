/*
 * Checks that jsonString gives a complete JSON literal, its quotation marks included: first
 * against exact literals, then by parsing the result back.
 */
#include "host/json_string.h"

#include <gtest/gtest.h>

#include "support/json.h"

namespace iphone_screen {
namespace {

TEST(JsonString, EscapesQuotesBackslashesAndControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"shot.png", R"("shot.png")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"line\nfeed", R"("line\nfeed")"},
      {"\r\t\b\f", R"("\r\t\b\f")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ and \x7f stay", "\"/ and \x7f stay\""},
      {"caf\xC3\xA9 \xF0\x9F\x93\xB1", "\"caf\xC3\xA9 \xF0\x9F\x93\xB1\""},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(jsonString(text), literal);
}

TEST(JsonString, EveryByteRoundTripsThroughAStrictParser) {
  std::string text;
  for (int c = 0; c < 0x80; ++c) text += static_cast<char>(c);
  // Bytes from 0x80 up are valid only within a sequence, so one each of two, three and four bytes
  // stands for them.
  text += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB1";
  const auto parsed = testing_support::parseJsonString(jsonString(text));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, text);
}

TEST(JsonString, TextThatIsNotUtf8GivesTheEmptyLiteral) {
  // One bad byte costs the whole text, the valid a and z too; nothing is repaired here.
  EXPECT_EQ(jsonString("a\xFFz"), R"("")");
}

}  // namespace
}  // namespace iphone_screen
