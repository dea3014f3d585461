// A parent that goes away during start-up, and commands it sent meanwhile,
// over the fake platform.

#include "startup/input_hangup.h"

#include <gtest/gtest.h>

#include "host/message_type.h"
#include "screen/screen.h"
#include "startup/state.h"
#include "support/fake_platform.h"

namespace iphone_screen {
namespace {

using namespace testing_support;
using platform::AuthorizationStatus;
using Answer = FakeCapture::Answer;

// Each case runs on a fake clock and checks four things: exit status, the time of the end, and
// that neither standard error nor standard output received anything.
TEST(InputHangup, AParentGoneBeforeCommandsAreReadEndsTheProgramAtOnceWithStatusZero) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> script;
    FakeClock::Duration goneAt;  // below zero: gone before the program starts
  };
  const Case cases[] = {
      {"while the user is asked, who never answers",
       [](FakePlatform& p) {
         p.capture->plug("iPhone");
         p.capture->status = AuthorizationStatus::notDetermined;
       },
       2s},
      {"while devices are looked for", [](FakePlatform&) {}, 1100ms},
      {"before the program starts", [](FakePlatform&) {}, -1s},
  };
  for (const auto& c : cases) {
    // A fresh platform for each case, so that the clock, the device script and the input don't
    // carry over from the case before.
    FakePlatform platform;
    c.script(platform);
    auto& input = *platform.process->input;
    if (c.goneAt < 0s) {
      input.hangUp();
    } else {
      // The lambda holds a reference into platform, which outlives the run because both belong to
      // the same pass of the loop.
      platform.clock.at(c.goneAt, [&input] { input.hangUp(); });
    }
    EXPECT_EQ(platform.runProgram(), "ended 0") << c.what;
    // The program must end at the very moment of the hang-up: a goneAt of 2s expects the clock at
    // 2s, and -1s is raised to 0.
    EXPECT_EQ(platform.clock.now(), std::max(c.goneAt, FakeClock::Duration{0})) << c.what;
    EXPECT_EQ(platform.standardError(), "") << c.what;
    EXPECT_EQ(platform.process->output->written(), "") << c.what;
  }
}

TEST(InputHangup, ACommandSentDuringStartUpIsLeftForTheReader) {
  FakePlatform platform;
  platform.capture->plug("iPhone");
  platform.capture->status = AuthorizationStatus::notDetermined;
  platform.capture->answer = Answer{.granted = true, .after = 1s};
  // The line is in the input before the program starts, and the user's answer comes only after 1s,
  // so it waits there all through the question.
  platform.process->input->send("png early.png\n");
  EXPECT_EQ(platform.runProgram(), "waits for ever");

  // The first frame releases the early request, whose answer comes ahead of the size message.
  ASSERT_TRUE(platform.capture->deliver(capturedFrame(64, 64)));
  const auto stream = platform.standardOutput();
  ASSERT_EQ(stream.messages.size(), 2u);
  EXPECT_EQ(stream.messages[0].type, static_cast<int>(MessageType::png));
  EXPECT_EQ(stream.messages[0].payload, "{\"png\":\"early.png\",\"ok\":true}");
  EXPECT_EQ(stream.messages[1].type, static_cast<int>(MessageType::size));
}

TEST(InputHangup, OnceTheReaderRunsTheEndOfInputIsItsToFindAfterTheLinesBeforeIt) {
  FakePlatform platform;
  platform.capture->plug("iPhone");
  EXPECT_EQ(platform.runProgram(), "waits for ever");
  auto& input = *platform.process->input;
  input.send("png a.png\n");
  EXPECT_EQ(platform.run([&] { input.hangUp(); }), "ended 0");
  // The request was read before the end: it waits for the first frame.
  std::vector<std::string> asked;
  // sync returns only once the copy is made on the frames queue, so the comparison below reads a
  // finished vector.
  framesQueue->sync([&] { asked = screen->asked; });
  EXPECT_EQ(asked, std::vector<std::string>{"a.png"});
  EXPECT_EQ(platform.standardError(), "");
}

}  // namespace
}  // namespace iphone_screen
