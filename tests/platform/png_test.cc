// PNG files from frames, written for real and read back with libspng.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/image/png_writer.h"
#include "platform/posix/whole_file.h"
#include "platform/sim/phone_screen.h"
#include "support/png_file.h"
#include "support/temporary_directory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using testing_support::readPng;
using testing_support::Rgb;

// What the phone showed at (x, y): the frame's Y'CbCr through the BT.709
// video-range equations, worked out here independently of libyuv.
std::array<double, 3> sourceRgb(const ImageBuffer& image, std::size_t x, std::size_t y) {
  // NV12 layout: full-size luma, and one Cb, Cr byte pair for every 2x2 block of pixels. The pixel
  // at x = 5, y = 3 takes its chroma from row 1, bytes 4 and 5, because x / 2 * 2 rounds down to
  // the start of a pair.
  const double luma = image.plane(0)[y * image.bytesPerRow(0) + x];
  const std::uint8_t* pair = image.plane(1) + y / 2 * image.bytesPerRow(1) + x / 2 * 2;
  const double cb = pair[0] - 128.0, cr = pair[1] - 128.0;
  // Video range puts black at 16 and white at 235, so a luma of 235 gives 219 * 255 / 219 = 255.
  const double scaled = (luma - 16) * 255 / 219;
  // Chroma spans 224 codes instead of 219. For blue that makes the whole factor 1.8556 * 255 /
  // 224, about 2.112.
  const double chroma = 255.0 / 224;
  const double r = scaled + 1.5748 * chroma * cr;
  // Green has no difference signal of its own. It is what remains of luma = 0.2126 R + 0.7152 G +
  // 0.0722 B once red and blue are known, hence the division by 0.7152.
  const double g =
      scaled - (0.2126 * 1.5748 / 0.7152) * chroma * cr - (0.0722 * 1.8556 / 0.7152) * chroma * cb;
  const double b = scaled + 1.8556 * chroma * cb;
  // Some Y'CbCr triples lie outside RGB: luma 235 with Cr 240 gives a red of about 456. The 8-bit
  // pixels saturate there, so the expectation has to as well.
  return {std::clamp(r, 0.0, 255.0), std::clamp(g, 0.0, 255.0), std::clamp(b, 0.0, 255.0)};
}

// Gives each test a fresh folder of its own, so that names() can prove that a save left nothing
// extra behind.
class PngTest : public testing::Test {
 protected:
  std::string at(const std::string& name) const { return (directory / name).string(); }
  // Every name in the folder: what the test made and what the saves made.
  std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& entry : fs::directory_iterator(directory))
      all.insert(entry.path().filename().string());
    return all;
  }
  static void writeText(const std::string& path, const std::string& text) {
    // The stream is a temporary, so the text is flushed and the file closed before the next
    // statement looks at it. An existing file is emptied first.
    std::ofstream(path) << text;
  }
  static std::string readText(const std::string& path) {
    // A file that cannot be opened reads as an empty string, which fails every comparison with the
    // non-empty texts used here.
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  }
  // Only a view of the string. A temporary made from a literal lives until the end of the full
  // expression, long enough for a call that takes the span as an argument, but not for a span kept
  // in a variable.
  static std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
  static struct stat statusOf(const std::string& path) {
    // Zeroed first, so that a file that is not there shows up as mode 0 and not as stack garbage.
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status;
  }

  // Both ways a new file is made: unnamed, and under a hidden name where a
  // file system has no unnamed files.
  static constexpr std::pair<posix::NewFile, const char*> methods[] = {
      {posix::NewFile::unnamed, "unnamed"}, {posix::NewFile::hiddenName, "hidden name"}};

  testing_support::TemporaryDirectory temporary{"png"};
  // Initialised from temporary, so it must stay declared after it.
  const fs::path directory = temporary.path();
  std::shared_ptr<PngWriter> writer = image::pngWriter();
};

TEST_F(PngTest, TheFileHoldsTheWholeFrameInTheColoursThePhoneShowed) {
  // The odd size ends in chroma pairs that cover a single column or row, and 1x1 is both at once.
  // All sizes go to the same path, so the second and third saves also replace an older picture.
  for (auto [width, height] : {std::pair{1170, 2532}, {641, 481}, {1, 1}}) {
    ImageBuffer frame(width, height);
    sim::paintPhoneScreen(frame, 77);
    const std::string path = at("shot.png");
    ASSERT_TRUE(writer->write(frame, path));

    const auto decoded = readPng(path);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, width);
    ASSERT_EQ(decoded->height, height);
    double worst = 0, total = 0;
    std::size_t count = 0;
    // A sample is enough: 844 rows of 585 pixels for the largest frame. A step of 3 visits even
    // and odd rows alike, so both rows that share a chroma row are compared. Starting at 0 means
    // that even 1x1 compares one pixel and count is never zero.
    for (std::size_t y = 0; y < frame.height(); y += 3) {
      for (std::size_t x = 0; x < frame.width(); x += 2) {
        const auto expected = sourceRgb(frame, x, y);
        for (int c = 0; c < 3; ++c) {
          const double difference =
              std::abs(decoded->pixels[(y * frame.width() + x) * 3 + c] - expected[c]);
          worst = std::max(worst, difference);
          total += difference;
          ++count;
        }
      }
    }
    // libyuv's 8-bit converters hold the Cb-to-blue factor at 2.0 where
    // BT.709 has 2.112, so the most saturated blues and yellows are off by
    // up to 12 levels; every other colour is within rounding.
    EXPECT_LE(worst, 13.0) << width << "x" << height
                           << ": the largest difference from the source colours";
    // The mean catches what the loose limit above lets through, such as every pixel being off by a
    // few levels.
    EXPECT_LE(total / static_cast<double>(count), 1.0)
        << width << "x" << height << ": the mean difference";
  }
}

TEST_F(PngTest, EveryFailureIsAnsweredFalseAndLeavesThePathAsItWas) {
  ImageBuffer frame(64, 64);
  sim::paintPhoneScreen(frame, 1);
  writeText(at("locked.png"), "before");
  ::chmod(at("locked.png").c_str(), 0444);
  writeText(at("victim"), "before");
  fs::create_directory(at("folder.png"));
  // Taken after the three entries are made, so the comparison at the end finds both leftovers and
  // losses.
  const auto before = names();

  struct Case {
    const char* what;
    std::string path;
  };
  // Replacing a name takes write permission on the folder, not on the file, so the 0444 file has
  // to be refused on its own account. The path with the NUL would end at "victim" if passed on as
  // a C string, and that file exists, so a careless save would overwrite it. Linux allows 255
  // bytes for a name and 4,096 for a path with its terminator.
  const Case cases[] = {
      {"a directory that does not exist", at("missing/shot.png")},
      {"a path naming a directory", at("folder.png")},
      {"a path ending in a slash", at("new.png/")},
      {"a read-only file", at("locked.png")},
      {"the empty path", ""},
      {"a NUL byte inside the path", at("victim") + std::string(1, '\0') + ".png"},
      {"a path longer than the system allows", at(std::string(5000, 'n') + ".png")},
      {"a name longer than the system allows", at(std::string(300, 'n') + ".png")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(writer->write(frame, c.path)) << c.what;
    // The file writer is called directly too, so that each way of making a new file meets every
    // case.
    for (const auto& [method, how] : methods)
      EXPECT_FALSE(posix::writeWholeFile(c.path, bytesOf("after"), method))
          << c.what << ", " << how;
  }
  EXPECT_EQ(readText(at("locked.png")), "before");
  EXPECT_EQ(readText(at("victim")), "before");
  EXPECT_TRUE(fs::is_directory(at("folder.png")));
  EXPECT_EQ(names(), before) << "nothing was made and nothing removed";
}

TEST_F(PngTest, AWriteThatFailsHalfWayKeepsTheFileThatWasThere) {
  // The system refuses to let a file grow past 100 bytes (EFBIG rather than
  // the signal), so the bytes stop reaching the file half way.
  const std::string large(4096, 'x');
  for (const auto& [method, how] : methods) {
    // Also resets what the previous method's successful save left in the file.
    writeText(at("shot.png"), "before");
    const auto before = names();
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Ignored before the limit is lowered and restored after it is lifted: with the default
    // action, the first write past the limit would kill the test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit goes down. The hard one stays, so an unprivileged process can raise the
    // soft limit again.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The results are kept and checked later, because the limit holds for the whole process and
    // would also hit test output that goes to a file.
    const bool replaced = posix::writeWholeFile(at("shot.png"), bytesOf(large), method);
    const bool made = posix::writeWholeFile(at("new.png"), bytesOf(large), method);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(replaced) << how;
    EXPECT_FALSE(made) << how;
    EXPECT_EQ(readText(at("shot.png")), "before") << how;
    EXPECT_EQ(names(), before) << how << ": nothing is left of the failed saves";

    // The same save works once the limit is gone, so it was the limit that made it fail, and the
    // failure does not stand in the way of a later save.
    EXPECT_TRUE(posix::writeWholeFile(at("shot.png"), bytesOf(large), method)) << how;
    EXPECT_EQ(readText(at("shot.png")), large) << how;
  }
}

TEST_F(PngTest, AReplacedFileKeepsItsModeOwnerAndGroupAndANewOneFollowsTheUmask) {
  for (const auto& [method, how] : methods) {
    // None of these is 0644, the mode a new file gets under the usual umask of 022, so a
    // replacement that took the default mode would be noticed.
    for (const mode_t mode : {0600, 0640, 0604}) {
      const std::string path = at("private.png");
      writeText(path, "before");
      ::chmod(path.c_str(), mode);
      ASSERT_TRUE(posix::writeWholeFile(path, bytesOf("after"), method)) << how;
      EXPECT_EQ(readText(path), "after") << how;
      // The mask drops the file type bits and keeps the permissions with set-uid, set-gid and
      // sticky.
      EXPECT_EQ(statusOf(path).st_mode & 07777, mode) << how << ", mode " << std::oct << mode;
      fs::remove(path);
    }

    // Only a privileged process may give a file to someone else.
    if (::geteuid() == 0) {
      const std::string path = at("theirs.png");
      writeText(path, "before");
      // The ids need no account behind them, since the kernel stores plain numbers.
      ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
      ::chmod(path.c_str(), 0640);
      ASSERT_TRUE(posix::writeWholeFile(path, bytesOf("after"), method)) << how;
      EXPECT_EQ(statusOf(path).st_uid, 4321u) << how;
      EXPECT_EQ(statusOf(path).st_gid, 8765u) << how;
      EXPECT_EQ(statusOf(path).st_mode & 07777, 0640u) << how;
      fs::remove(path);
    }

    for (const mode_t mask : {022, 027, 077}) {
      const std::string path = at("new.png");
      // The umask belongs to the whole process, so it is put back before an assertion can leave
      // the test.
      const mode_t saved = ::umask(mask);
      const bool written = posix::writeWholeFile(path, bytesOf("after"), method);
      ::umask(saved);
      ASSERT_TRUE(written) << how;
      // For a umask of 027 this is 0666 & ~027 = 0640.
      EXPECT_EQ(statusOf(path).st_mode & 07777, 0666 & ~mask)
          << how << ", umask " << std::oct << mask;
      fs::remove(path);
    }
  }
}

TEST_F(PngTest, AReplacedFileIsANewFileAndItsOtherNamesKeepTheOldContent) {
  for (const auto& [method, how] : methods) {
    writeText(at("shot.png"), "before");
    // Both names now lead to one file. Writing into it in place would change the text under both;
    // putting a new file under shot.png leaves the old one to other-name.png.
    fs::create_hard_link(at("shot.png"), at("other-name.png"));
    ASSERT_TRUE(posix::writeWholeFile(at("shot.png"), bytesOf("after"), method)) << how;
    EXPECT_EQ(readText(at("shot.png")), "after") << how;
    EXPECT_EQ(readText(at("other-name.png")), "before") << how;
    EXPECT_EQ(names(), (std::set<std::string>{"shot.png", "other-name.png"})) << how;
    fs::remove(at("shot.png"));
    fs::remove(at("other-name.png"));
  }
}

TEST_F(PngTest, ThePathMayBeAsLongAsTheSystemAllows) {
  // 4,090 bytes in all: folders of 200-byte names, then a file name that
  // makes up the rest.
  std::string folder = directory.string();
  while (folder.size() + 1 + 200 + 1 + 20 < 4090) folder += "/" + std::string(200, 'd');
  fs::create_directories(folder);
  // The loop stops with the folder between 3,868 and 4,068 bytes, so this name has 21 to 221
  // bytes, within the limit of 255. With only a few bytes left below the path limit, a save that
  // built a longer temporary path beside the file would fail.
  const std::string path = folder + "/" + std::string(4090 - folder.size() - 1 - 4, 'f') + ".png";
  ASSERT_EQ(path.size(), 4090u);
  ImageBuffer frame(16, 16);
  EXPECT_TRUE(writer->write(frame, path));
  EXPECT_TRUE(readPng(path).has_value());
  for (const auto& [method, how] : methods) {
    // The method's own name is the content, so each round writes something new and a save that did
    // nothing would be seen.
    EXPECT_TRUE(posix::writeWholeFile(path, bytesOf(how), method)) << how;
    EXPECT_EQ(readText(path), how);
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u) << "the file and nothing beside it";
}

TEST_F(PngTest, ASymbolicLinkIsFollowed) {
  writeText(at("target.png"), "before");
  ::chmod(at("target.png").c_str(), 0600);
  fs::create_symlink(at("target.png"), at("link.png"));
  ImageBuffer frame(16, 16);
  ASSERT_TRUE(writer->write(frame, at("link.png")));
  // Putting the new file under the name given would turn the link into an ordinary file and leave
  // the target old.
  EXPECT_TRUE(fs::is_symlink(at("link.png")));
  ASSERT_TRUE(readPng(at("target.png")).has_value());
  // The mode kept is the target's, as for a file replaced directly.
  EXPECT_EQ(statusOf(at("target.png")).st_mode & 07777, 0600u);
  for (const auto& [method, how] : methods) {
    ASSERT_TRUE(posix::writeWholeFile(at("link.png"), bytesOf(how), method)) << how;
    EXPECT_TRUE(fs::is_symlink(at("link.png"))) << how;
    EXPECT_EQ(readText(at("target.png")), how);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"target.png", "link.png"}));
}

}  // namespace
}  // namespace platform
