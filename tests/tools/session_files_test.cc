// A recording's files: the first where asked, each later session's beside it.

#include "recorder/session_files.h"

#include <gtest/gtest.h>

namespace {

TEST(SessionFiles, TheNthFileIsStemDashNDotSuffixFromThePathsLastName) {
  struct Case {
    const char* path;
    int number;
    const char* file;
  };
  const Case cases[] = {
      {"screen.mp4", 1, "screen.mp4"},
      {"screen.mp4", 2, "screen-2.mp4"},
      {"out.d/screen.mp4", 3, "out.d/screen-3.mp4"},
      {"out.d/screen", 2, "out.d/screen-2"},  // a dot in a folder begins no suffix
      {"a.b/c.d/screen", 2, "a.b/c.d/screen-2"},
      {"screen", 12, "screen-12"},
      {".screen", 2, ".screen-2"},  // its only dot is its first character
      {"out/.screen", 2, "out/.screen-2"},
      {".screen.mp4", 2, ".screen-2.mp4"},
      {"screen.tar.mp4", 2, "screen.tar-2.mp4"},
      {"/abs/screen.mp4", 2, "/abs/screen-2.mp4"},
      {"screen.", 2, "screen-2."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(recorder::sessionFile(c.path, c.number), c.file) << c.path << " " << c.number;
}

}  // namespace
