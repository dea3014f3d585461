/*
 * Checks how command-line arguments set the shared name, and that an argument not understood ends
 * the program with a report. Both tests parse through one helper that first resets the shared
 * state, so no case sees the result of another.
 */
#include "startup/arguments.h"

#include <gtest/gtest.h>

#include "startup/state.h"
#include "support/fake_platform.h"

namespace iphone_screen {
namespace {

void parse(std::vector<std::string> list) {
  name = std::string("left over from an earlier test");
  name.reset();
  arguments = Arguments{std::move(list), 0};
  parseArguments();
}

TEST(ParseArguments, TheLastNameOptionDecides) {
  struct Case {
    std::vector<std::string> list;
    std::optional<std::string> name;
  };
  // The word after --name is its value even if it looks like an option. A final --name without a
  // value clears an earlier one: "a" becomes nullopt.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--name", "iPhone"}, "iPhone"},
      {{"--name", ""}, ""},
      {{"--name", "--size"}, "--size"},
      {{"--name", "a", "--name", "b"}, "b"},
      {{"--name", "a", "--name"}, std::nullopt},
      {{"--name", "--name"}, "--name"},
      {{"--name"}, std::nullopt},
  };
  for (const auto& c : cases) {
    parse(c.list);
    EXPECT_EQ(name, c.name) << testing::PrintToString(c.list);
    EXPECT_EQ(arguments.next, c.list.size());
  }
}

TEST(ParseArguments, AnyOtherArgumentEndsTheProgramWithAReport) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--size"}, "Unknown argument --size"},
      {{""}, "Unknown argument "},
      {{"--NAME", "x"}, "Unknown argument --NAME"},
      {{"--name=x"}, "Unknown argument --name=x"},
      {{"--name", "x", "stray", "--also"}, "Unknown argument stray"},
  };
  for (const auto& c : cases) {
    const auto& detail = c.second;
    testing_support::FakePlatform platform;
    // Parsing runs inside the fake platform, which turns the program's end into a result. Only the
    // first unknown argument is reported: "stray", not "--also".
    EXPECT_EQ(platform.run([&c] { parse(c.first); }), "ended 2") << detail;
    EXPECT_EQ(platform.standardError(), "{\"error\":\"failed\",\"detail\":\"" + detail + "\"}\n");
  }
}

}  // namespace
}  // namespace iphone_screen
