// Screenshot requests through the Screen: when they are answered, from which
// frame, and how the answer names the path.

#include <gtest/gtest.h>

#include "parent/message_splitter.h"
#include "screen/payloads.h"
#include "screen/screen.h"
#include "support/captured_output.h"
#include "support/fakes.h"
#include "support/json.h"

namespace iphone_screen {
namespace {

using namespace testing_support;
using parent::code;

// Each test gets a fresh Screen over fakes. The picture writer is shared with the Screen, so a
// test can choose which paths fail and later read what was encoded and saved. In these tests the
// captured stream holds nothing but sizes and screenshot answers, which is why exact message
// counts can be checked.
class ScreenshotsTest : public testing::Test {
 protected:
  std::shared_ptr<FakePngWriter> pictures = std::make_shared<FakePngWriter>();
  CapturedOutput captured;
  std::shared_ptr<Screen> screen =
      std::make_shared<Screen>(std::make_shared<FakeCompressionSessions>(), pictures);

  // Returns the sample so that a test can compare its image's address with the one that was saved.
  // The size is the same at each call, so only the first call in a test adds a size message.
  std::shared_ptr<platform::SampleBuffer> frame() {
    auto sample = capturedFrame(1280, 720);
    screen->captureOutput(nullptr, sample);
    return sample;
  }
  // Built with the same pngPayload as production code, so comparisons with it check path, result
  // and order but not the format. The format is checked by the literal and parsed payloads in
  // other tests.
  static std::string answer(const std::string& path, bool ok) {
    const auto payload = pngPayload(path, ok);
    return {payload.begin(), payload.end()};
  }
};

TEST_F(ScreenshotsTest, RequestsBeforeTheFirstFrameAreAnsweredFromItInOrderBeforeItsSize) {
  pictures->failing = {"two.png"};
  for (const char* path : {"one.png", "two.png", "three.png"}) screen->screenshot(path);
  EXPECT_TRUE(captured.messages().empty()) << "nothing is answered before a frame";

  const auto first = frame();
  // There is no wait before this: requests that were held back must be answered by the time
  // captureOutput returns, or their answers could not precede the size.
  const auto messages = captured.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].payload, "{\"png\":\"one.png\",\"ok\":true}");
  EXPECT_EQ(messages[1].payload, "{\"png\":\"two.png\",\"ok\":false}");
  EXPECT_EQ(messages[2].payload, "{\"png\":\"three.png\",\"ok\":true}");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(messages[i].type, code(MessageType::png));
  EXPECT_EQ(messages[3].type, code(MessageType::size));
  for (const auto& save : pictures->saves)
    EXPECT_EQ(save.image, first->imageBuffer.get()) << save.path;
  // A request left here could be answered a second time by the next frame.
  EXPECT_TRUE(screen->asked.empty());
}

TEST_F(ScreenshotsTest, AFailedSaveIsNotRetriedAndLaterRequestsAreAnsweredAtOnce) {
  pictures->failing = {"bad.png"};
  screen->screenshot("bad.png");
  frame();
  const auto second = frame();
  EXPECT_EQ(pictures->saves.size(), 1u) << "the failed save is not tried again";

  screen->screenshot("now.png");
  // Once a frame has been shown, an answer may come after screenshot() has returned, so the saves
  // and messages are read only after this wait.
  screen->waitForScreenshots();
  ASSERT_EQ(pictures->saves.size(), 2u);
  EXPECT_EQ(pictures->saves[1].image, second->imageBuffer.get()) << "saved from the latest frame";
  const auto messages = captured.messages();
  // The order is the answer for bad.png, the size from the first frame, then the answer for
  // now.png. The second frame adds nothing.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].payload, answer("bad.png", false));
  EXPECT_EQ(messages[2].payload, answer("now.png", true));
}

TEST_F(ScreenshotsTest, TheAnswerNamesThePathExactlyAsRequested) {
  frame();
  const std::string paths[] = {
      "shot.png",
      "a\"b.png",
      "C:\\shots\\a.png",
      "  spaced  ",
      "caf\xC3\xA9 \xF0\x9F\x93\xB1.png",
      "bad\xEF\xBF\xBD.png",
      "",
      "line\nfeed\ttab\x01.png",
      "/",
  };
  for (const auto& path : paths) screen->screenshot(path);
  screen->waitForScreenshots();
  const auto messages = captured.messages();
  ASSERT_EQ(messages.size(), 1 + std::size(paths));
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    std::vector<std::string> order;
    const auto object = parseJsonObject(messages[1 + i].payload, &order);
    ASSERT_TRUE(object.has_value()) << messages[1 + i].payload;
    EXPECT_EQ(order, (std::vector<std::string>{"png", "ok"}));
    EXPECT_EQ(std::get<std::string>(object->at("png")), paths[i]);
    EXPECT_EQ(std::get<bool>(object->at("ok")), true);
    // The search starts at the last quote, the one that closes the key "ok", so it covers only the
    // colon, the value and the brace. Spaces inside a path such as "  spaced  " do not count.
    EXPECT_EQ(messages[1 + i].payload.find(' ', messages[1 + i].payload.rfind('"')),
              std::string::npos);
  }
}

TEST_F(ScreenshotsTest, ABurstThatFindsOneFrameSharesOneEncodingAndIsAnsweredInOrder) {
  const auto shown = frame();
  std::vector<std::string> paths;
  // Five names repeat thirty times each, so duplicates must be saved and answered one by one and
  // not merged.
  for (int i = 0; i < 150; ++i) paths.push_back("shot-" + std::to_string(i % 5) + ".png");
  pictures->failing = {"shot-3.png"};
  for (const auto& path : paths) screen->screenshot(path);
  screen->waitForScreenshots();

  // One encoding serves all 150 saves. The thirty failing saves of shot-3.png must not cause the
  // frame to be encoded again.
  EXPECT_EQ(pictures->encoded, std::vector<const platform::ImageBuffer*>{shown->imageBuffer.get()});
  ASSERT_EQ(pictures->saves.size(), paths.size());
  const auto messages = captured.messages();
  ASSERT_EQ(messages.size(), 1 + paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(pictures->saves[i].image, shown->imageBuffer.get());
    EXPECT_EQ(messages[1 + i].payload, answer(paths[i], paths[i] != "shot-3.png")) << i;
  }
}

TEST_F(ScreenshotsTest, AcrossASizeChangeAnswersKeepTheOrderAndShowAFrameOfTheirTime) {
  frame();
  screen->screenshot("before.png");
  // Settles the first request while the first frame is still the latest, so its encoding cannot be
  // confused with that of the turned frame.
  screen->waitForScreenshots();
  auto turned = capturedFrame(720, 1280);
  screen->captureOutput(nullptr, turned);
  screen->screenshot("after-1.png");
  screen->screenshot("after-2.png");
  screen->waitForScreenshots();

  std::vector<std::string> answers;
  // The turn puts a second size message between the answers, so they are picked out by type and
  // not by position.
  for (const auto& message : captured.messages())
    if (message.type == code(MessageType::png)) answers.push_back(message.payload);
  EXPECT_EQ(answers,
            (std::vector<std::string>{answer("before.png", true), answer("after-1.png", true),
                                      answer("after-2.png", true)}));
  ASSERT_EQ(pictures->saves.size(), 3u);
  EXPECT_EQ(pictures->saves[1].image, turned->imageBuffer.get());
  EXPECT_EQ(pictures->saves[2].image, turned->imageBuffer.get());
  EXPECT_EQ(pictures->encoded.size(), 2u) << "one encoding per frame shown";
}

TEST_F(ScreenshotsTest, AFrameThatWentBackToItsPoolIsEncodedAgainWhenItComesBackAsAnother) {
  // The same buffer, handed out twice as two frames, as a pool does: the
  // second must not be mistaken for the first because it lies at the same
  // address.
  platform::ImageBuffer* reused = nullptr;
  for (int round = 0; round < 2; ++round) {
    auto sample = std::make_shared<platform::SampleBuffer>();
    static platform::ImageBuffer pooled(64, 64);
    reused = &pooled;
    // Each round makes a new shared_ptr with its own ownership over the same address. The deleter
    // does nothing because the buffer is static, which also keeps it alive should the Screen still
    // hold it.
    sample->imageBuffer =
        std::shared_ptr<const platform::ImageBuffer>(&pooled, [](const platform::ImageBuffer*) {});
    screen->captureOutput(nullptr, sample);
    screen->screenshot("again.png");
    screen->waitForScreenshots();
    // Drops the test's own reference and then gives the Screen another latest frame, so the pooled
    // one can be released between rounds. No screenshot is taken of that frame, so it does not
    // appear among the encodings.
    sample.reset();
    frame();
  }
  EXPECT_EQ(pictures->encoded, (std::vector<const platform::ImageBuffer*>{reused, reused}));
}

}  // namespace
}  // namespace iphone_screen
