#include "host/command_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/unanswered_requests.h"
#include "screen/screen.h"
#include "startup/state.h"
#include "support/captured_output.h"
#include "support/fake_platform.h"
#include "support/fakes.h"

namespace iphone_screen {
namespace {

using namespace testing_support;

// The reader's requests land in a Screen that has no frame yet, which keeps
// them in `asked`, in the order they ran on framesQueue.
class CommandReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    given = {};
    unanswered.clear();
    framesQueue = platform::makeSerialQueue("frames");
    sessions = std::make_shared<FakeCompressionSessions>();
    screen = std::make_shared<Screen>(sessions, std::make_shared<FakePngWriter>());
  }
  void TearDown() override {
    framesQueue.reset();
    screen.reset();
  }

  // Feeds each read to the reader, one call per read, and gives the paths
  // requested so far.
  std::vector<std::string> feed(std::deque<std::string> reads) {
    FakeInput input(reads);
    for (std::size_t i = 0; i < reads.size(); ++i) readCommands(input);
    std::vector<std::string> paths;
    framesQueue->sync([&] { paths = screen->asked; });
    return paths;
  }

  // Whether the lines read so far asked for a key frame: the next frame is
  // then encoded as one.
  bool nextFrameForced() {
    CapturedOutput captured;
    framesQueue->sync([&] { screen->captureOutput(nullptr, capturedFrame(2, 2)); });
    return sessions->sessions.at(0)->frames.back().properties.forceKeyFrame;
  }

  std::shared_ptr<FakeCompressionSessions> sessions;
};

using Paths = std::vector<std::string>;

TEST_F(CommandReaderTest, FollowsTheLineRules) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::deque<std::string> reads;
    Paths paths;
  };
  const Case cases[] = {
      {"one command", {"png a.png\n"}, {"a.png"}},
      {"two commands in one read, in line order", {"png a.png\npng b.png\n"}, {"a.png", "b.png"}},
      {"a line without its end yet", {"png a.png"}, {}},
      {"the end arriving in a later read", {"png a.p", "ng\n"}, {"a.png"}},
      {"CR LF does not end a line", {"png a.png\r\n"}, {}},
      {"CR LF joins the next line", {"png a.png\r\n", "png b.png\n"}, {"a.png\r\npng b.png"}},
      {"CR and LF split over two reads still join",
       {"png a.png\r", "\npng b.png\n"},
       {"a.png\r\npng b.png"}},
      {"a lone CR is part of the path", {"png a\r.png\n"}, {"a\r.png"}},
      {"CR CR LF", {"png a\r\r\npng b\n"}, {"a\r\r\npng b"}},
      {"a line feed first in a read ends the line", {"png a.png", "\n"}, {"a.png"}},
      {"the empty path", {"png \n"}, {""}},
      {"two spaces keep one in the path", {"png  a.png\n"}, {" a.png"}},
      {"spaces at either end stay", {"png  a b.png  \n"}, {" a b.png  "}},
      {"empty lines, misspelt and unknown commands are ignored",
       {"\n\nPNG a.png\n png b.png\npng\npngc.png\nshot c.png\npng d.png\n"},
       {"d.png"}},
      {"quotation marks and backslashes stay as they are",
       {"png \"a\\b\".png\n"},
       {"\"a\\b\".png"}},
      {"invalid UTF-8 becomes U+FFFD",
       {"png a\xFF"
        "b\xC3.png\n"},
       {"a" + fffd + "b" + fffd + ".png"}},
      {"non-ASCII text",
       {"png caf\xC3\xA9 \xF0\x9F\x93\xB1.png\n"},
       {"caf\xC3\xA9 \xF0\x9F\x93\xB1.png"}},
      {"a NUL byte is part of the path", {std::string("png a\0b\n", 8)}, {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(feed(c.reads), c.paths) << c.what;
  }
}

TEST_F(CommandReaderTest, OnlyTheExactLineKeyframeAsksForAKeyFrame) {
  struct Case {
    const char* what;
    std::deque<std::string> reads;
    bool asked;
    Paths paths = {};
  };
  const Case cases[] = {
      {"the line", {"keyframe\n"}, true},
      {"split over two reads", {"key", "frame\n"}, true},
      {"many of them", {"keyframe\nkeyframe\nkeyframe\n"}, true},
      {"among screenshots, which go on in order",
       {"png a.png\nkeyframe\npng b.png\n"},
       true,
       {"a.png", "b.png"}},
      {"without its line feed yet", {"keyframe"}, false},
      {"CR LF does not end it", {"keyframe\r\n"}, false},
      {"CR LF joins it to the next line", {"keyframe\r\n", "keyframe\n"}, false},
      {"upper case", {"KEYFRAME\n"}, false},
      {"a space after it", {"keyframe \n"}, false},
      {"a space before it", {" keyframe\n"}, false},
      {"the word as a path", {"png keyframe\n"}, false, {"keyframe"}},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(feed(c.reads), c.paths) << c.what;
    EXPECT_EQ(nextFrameForced(), c.asked) << c.what;
  }
}

TEST_F(CommandReaderTest, ACommandSplitAtAnyByteGivesOneRequestAfterItsLastPart) {
  // The path holds a two-byte and a four-byte character, so some splits
  // fall inside a character.
  const std::string command = "png caf\xC3\xA9\xF0\x9F\x93\xB1.png\n";
  for (std::size_t split = 1; split < command.size(); ++split) {
    SetUp();
    EXPECT_EQ(feed({command.substr(0, split)}), Paths{}) << split;
    EXPECT_EQ(feed({command.substr(split)}), Paths{"caf\xC3\xA9\xF0\x9F\x93\xB1.png"}) << split;
  }
}

TEST_F(CommandReaderTest, AnOverlongLineIsDroppedWithinBoundsAndLaterLinesStillWork) {
  const std::string chunk(64 * 1024, 'x');
  std::deque<std::string> reads = {"png first.png\npng "};
  for (std::size_t sent = 0; sent < 3 * maxLineBytes; sent += chunk.size()) reads.push_back(chunk);
  reads.push_back("tail\r");  // a CR at the end of the long line still joins the LF that follows
  reads.push_back("\nstill the long line\npng after.png\n");

  FakeInput input(reads);
  std::size_t largest = 0;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    readCommands(input);
    largest = std::max(largest, given.bytes.size());
  }
  EXPECT_LE(largest, maxLineBytes + chunk.size()) << "the buffer stays bounded";
  std::vector<std::string> paths;
  framesQueue->sync([&] { paths = screen->asked; });
  EXPECT_EQ(paths, (Paths{"first.png", "after.png"}));
}

TEST_F(CommandReaderTest, TheLineLimitIsExactWhetherTheLineComesInOneReadOrMany) {
  struct Case {
    std::size_t lineBytes;  // before the line feed, "png " included
    std::size_t readBytes;  // the size of each read
    bool runs;
  };
  const Case cases[] = {
      {maxLineBytes, maxLineBytes + 1, true},
      {maxLineBytes + 1, maxLineBytes + 2, false},
      {maxLineBytes, 64 * 1024, true},
      {maxLineBytes + 1, 64 * 1024, false},
      {maxLineBytes + 64 * 1024, 4 * maxLineBytes, false},
  };
  for (const auto& c : cases) {
    SetUp();
    const std::string line = "png " + std::string(c.lineBytes - 4, 'p');
    const std::string input = line + "\npng next.png\n";
    std::deque<std::string> reads;
    for (std::size_t at = 0; at < input.size(); at += c.readBytes)
      reads.push_back(input.substr(at, c.readBytes));
    const Paths expected = c.runs ? Paths{line.substr(4), "next.png"} : Paths{"next.png"};
    EXPECT_EQ(feed(reads), expected) << c.lineBytes << " bytes in reads of " << c.readBytes;
  }
}

TEST_F(CommandReaderTest, StopsReadingWhileTooManyRequestsAreUnansweredAndGoesOnOnceOneIs) {
  // Requests wait in `asked` (no frame yet) and are not answered, so the
  // reader must stop at a bound, inside its call, until an answer comes.
  struct Case {
    const char* what;
    std::string path;
    std::size_t fit;  // how many such requests may be unanswered
  };
  const std::string longPath(maxLineBytes - 4, 'p');
  const Case cases[] = {
      {"short paths, up to the count", "a.png", maxUnansweredRequests},
      {"long paths, up to the bytes", longPath, maxUnansweredPathBytes / longPath.size()},
  };
  for (const auto& c : cases) {
    SetUp();
    std::deque<std::string> reads;
    for (std::size_t i = 0; i <= c.fit; ++i) reads.push_back("png " + c.path + "\n");
    FakeInput handle(reads);
    std::atomic<bool> returned{false};
    std::thread reader([&] {
      for (std::size_t i = 0; i < reads.size(); ++i) readCommands(handle);
      returned = true;
    });
    // The answer comes only once the reader waits at the bound, which it
    // shows by asking whether the parent has gone: an answer before its
    // first request would free nothing, and the reader would then wait at
    // the bound for ever.
    ASSERT_TRUE(handle.waitUntilAskedWhetherHungUp(std::chrono::seconds(60))) << c.what;
    std::size_t waiting = 0;
    framesQueue->sync([&] { waiting = screen->asked.size(); });
    EXPECT_EQ(waiting, c.fit) << c.what;
    EXPECT_FALSE(returned) << c.what << ": the reader went on past the bound";

    unanswered.answered(c.path.size());
    reader.join();
    framesQueue->sync([&] { waiting = screen->asked.size(); });
    EXPECT_EQ(waiting, c.fit + 1) << c.what;
  }
}

TEST(CommandReaderEnds, TheEndOfInputExitsWithStatusZeroAndDropsAnUnfinishedLine) {
  auto run = [](std::deque<std::string> reads) {
    FakePlatform platform;
    framesQueue = platform::makeSerialQueue("frames");
    // A Screen whose PNG writer would abort the process: the unfinished
    // line must never reach it.
    struct Aborting final : platform::PngWriter {
      std::shared_ptr<const std::vector<std::uint8_t>> encode(
          const platform::ImageBuffer&) override {
        std::abort();
      }
      bool save(std::span<const std::uint8_t>, const std::string&) override { std::abort(); }
    };
    CapturedOutput captured;
    screen = std::make_shared<Screen>(std::make_shared<FakeCompressionSessions>(),
                                      std::make_shared<Aborting>());
    framesQueue->sync([] { screen->captureOutput(nullptr, capturedFrame(2, 2)); });
    FakeInput input(std::move(reads));
    const auto outcome = platform.run([&] {
      for (;;) readCommands(input);
    });
    return outcome + platform.standardError();
  };
  EXPECT_EQ(run({}), "ended 0") << "input that had ended before the first call";
  EXPECT_EQ(run({"png never.png"}), "ended 0");
  EXPECT_EQ(run({"png never.png\r\n"}), "ended 0");
}

TEST(CommandReaderEnds, AParentGoneWhileTheReaderWaitsForAPlaceEndsTheProgramWithStatusZero) {
  FakePlatform platform;
  framesQueue = platform::makeSerialQueue("frames");
  screen = std::make_shared<Screen>(std::make_shared<FakeCompressionSessions>(),
                                    std::make_shared<FakePngWriter>());
  std::string input;
  for (std::size_t i = 0; i <= maxUnansweredRequests; ++i) input += "png waits.png\n";
  FakeInput handle({input});
  handle.hangsUp = true;
  EXPECT_EQ(platform.run([&] { readCommands(handle); }), "ended 0");
  std::size_t waiting = 0;
  framesQueue->sync([&] { waiting = screen->asked.size(); });
  EXPECT_EQ(waiting, maxUnansweredRequests) << "the requests before the bound were handed on";
  EXPECT_EQ(platform.standardError(), "");
}

}  // namespace
}  // namespace iphone_screen
