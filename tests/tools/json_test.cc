// The parent's JSON reader reads what JSON.parse and json.loads read, and
// refuses what they refuse.

#include "parent/json.h"

#include <gtest/gtest.h>

namespace {

using parent::JsonValue;
using parent::parseJson;

// Among the accepted texts are a number beyond a double's range (1E400) and half a surrogate pair.
// Among the refused are a raw tab inside a string, a leading zero, a trailing comma and anything
// after the first value.
TEST(Json, ReadsEveryDocumentThatIsJsonAndNoOther) {
  const char* json[] = {
      "{}",
      " {\"a\" : 1 } ",
      "[]",
      "0",
      "-0.5e+3",
      "1E400",
      "\"\\u00e9\\ud83d\\ude00\"",
      "null",
      "{\"a\":[1,{\"b\":[[]]},\"c\"],\"d\":{\"e\":null}}",
      "\"\\ud800 lone\"",
      "true",
  };
  for (const char* text : json) EXPECT_TRUE(parseJson(text)) << text;
  const char* notJson[] = {
      "",    "{",     "{\"a\":}",   "{a:1}", "{\"a\":1,}",    "[1,]",    "01",
      "1.",  ".5",    "+1",         "1e",    "\"tab\there\"", "\"\\x\"", "\"\\u12\"",
      "tru", "{} {}", "{\"a\":1}x", "NaN",   "'a'",
  };
  for (const char* text : notJson) EXPECT_FALSE(parseJson(text)) << text;
}

TEST(Json, AMemberNamedTwiceCountsByItsLastValue) {
  const auto object = parseJson("{\"ok\":true,\"ok\":false}");
  ASSERT_TRUE(object);
  ASSERT_NE(object->memberAs<bool>("ok"), nullptr);
  EXPECT_FALSE(*object->memberAs<bool>("ok"));
}

// The pair d83d, de00 joins into U+1F600, four bytes of UTF-8. A lone dc00 gets the plain
// three-byte form, ED B0 80.
TEST(Json, StringsAreDecodedToUtf8AndALoneSurrogateIsKept) {
  EXPECT_EQ(*parseJson("\"\\u00e9/\\ud83d\\ude00\\n\\\\\"")->as<std::string>(),
            "\xC3\xA9/\xF0\x9F\x98\x80\n\\");
  EXPECT_EQ(*parseJson("\"\\udc00\"")->as<std::string>(), "\xED\xB0\x80");
}

// The depth limit lies somewhere from 500 up to below 100000; recursion without one could exhaust
// the stack.
TEST(Json, NestingDeeperThanAnyParentReadsIsRefusedNotOverflowed) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parseJson(deep));
  const std::string fine = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(parseJson(fine));
}

// An array has no member "0", and the string "1" isn't converted to a number: both give null.
TEST(Json, AMemberOfAValueThatIsNoObjectIsNone) {
  EXPECT_EQ(parseJson("[1]")->member("0"), nullptr);
  EXPECT_EQ(parseJson("{\"a\":\"1\"}")->memberAs<double>("a"), nullptr);
}

}  // namespace
