// The reference parent: what it records plays in ffmpeg without an error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "parent/child_process.h"
#include "support/temporary_directory.h"

namespace {

TEST(Recorder, RecordsAnMp4ThatFfmpegDecodesWithoutAnError) {
  const testing_support::TemporaryDirectory temporary("record");
  const auto& directory = temporary.path();
  const std::string mp4 = (directory / "screen.mp4").string(),
                    png = (directory / "screen.png").string();

  const auto recorded =
      parent::run(IPHONE_SCREEN_RECORD, {"--seconds", "2", "--mp4", mp4, "--png", png}, "",
                  std::chrono::seconds(30));
  EXPECT_EQ(recorded.status, 0) << recorded.standardOutput;
  EXPECT_NE(recorded.standardOutput.find("screenshot {\"png\":\"" + png + "\",\"ok\":true}"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(png));

  const auto decoded = parent::run("/usr/bin/ffmpeg", {"-v", "error", "-i", mp4, "-f", "null", "-"},
                                   "", std::chrono::seconds(60));
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.standardError, "") << "ffmpeg's complaints";
}

}  // namespace
