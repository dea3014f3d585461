// Screenshot requests through the Screen: when they are answered, from which
// frame, and how the answer names the path.

#include <gtest/gtest.h>

#include "screen/payloads.h"
#include "screen/screen.h"
#include "support/captured_output.h"
#include "support/fakes.h"
#include "support/json.h"

namespace iphone_screen {
namespace {

using namespace testing_support;

class ScreenshotsTest : public testing::Test {
 protected:
  std::shared_ptr<FakePngWriter> pictures = std::make_shared<FakePngWriter>();
  CapturedOutput captured;
  std::shared_ptr<Screen> screen = std::make_shared<Screen>(std::make_shared<FakeCompressionSessions>(), pictures);

  std::shared_ptr<platform::SampleBuffer> frame() {
    auto sample = capturedFrame(1280, 720);
    screen->captureOutput(nullptr, sample, nullptr);
    return sample;
  }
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
  const auto messages = captured.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].payload, "{\"png\":\"one.png\",\"ok\":true}");
  EXPECT_EQ(messages[1].payload, "{\"png\":\"two.png\",\"ok\":false}");
  EXPECT_EQ(messages[2].payload, "{\"png\":\"three.png\",\"ok\":true}");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(messages[i].type, 18);
  EXPECT_EQ(messages[3].type, 16);
  for (const auto& save : pictures->saves) EXPECT_EQ(save.image, first->imageBuffer.get()) << save.path;
  EXPECT_TRUE(screen->asked.empty());
}

TEST_F(ScreenshotsTest, AFailedSaveIsNotRetriedAndLaterRequestsAreAnsweredAtOnce) {
  pictures->failing = {"bad.png"};
  screen->screenshot("bad.png");
  frame();
  const auto second = frame();
  EXPECT_EQ(pictures->saves.size(), 1u) << "the failed save is not tried again";

  screen->screenshot("now.png");
  ASSERT_EQ(pictures->saves.size(), 2u);
  EXPECT_EQ(pictures->saves[1].image, second->imageBuffer.get()) << "saved from the latest frame";
  const auto messages = captured.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].payload, answer("bad.png", false));
  EXPECT_EQ(messages[2].payload, answer("now.png", true));
}

TEST_F(ScreenshotsTest, TheAnswerNamesThePathExactlyAsRequested) {
  frame();
  const std::string paths[] = {
      "shot.png",     "a\"b.png",  "C:\\shots\\a.png", "  spaced  ", "caf\xC3\xA9 \xF0\x9F\x93\xB1.png",
      "bad\xEF\xBF\xBD.png", "",  "line\nfeed\ttab\x01.png", "/",
  };
  for (const auto& path : paths) screen->screenshot(path);
  const auto messages = captured.messages();
  ASSERT_EQ(messages.size(), 1 + std::size(paths));
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    std::vector<std::string> order;
    const auto object = parseJsonObject(messages[1 + i].payload, &order);
    ASSERT_TRUE(object.has_value()) << messages[1 + i].payload;
    EXPECT_EQ(order, (std::vector<std::string>{"png", "ok"}));
    EXPECT_EQ(std::get<std::string>(object->at("png")), paths[i]);
    EXPECT_EQ(std::get<bool>(object->at("ok")), true);
    EXPECT_EQ(messages[1 + i].payload.find(' ', messages[1 + i].payload.rfind('"')), std::string::npos);
  }
}

}  // namespace
}  // namespace iphone_screen
