// The capture start over a faked capture: the session it builds and the
// order of its steps, a device that cannot be opened, and an unplug at each
// step and while frames stream.

#include "startup/capture_start.h"

#include <gtest/gtest.h>

#include "host/message_type.h"
#include "host/output_stream.h"
#include "screen/screen.h"
#include "startup/state.h"
#include "support/fake_platform.h"

namespace iphone_screen {
namespace {

using namespace testing_support;

const std::string unplugReport =
    "{\"error\":\"no-iphone\",\"detail\":\"The iPhone was unplugged.\"}\n";

// The steps of the capture start, as the fake capture notes them.
const std::vector<std::string> startSteps = {
    "makeSession",
    "makeDeviceInput iPhone",
    "addInput iPhone",
    "makeVideoDataOutput",
    "setAlwaysDiscardsLateVideoFrames true",
    "setVideoSettings 420v",
    "setSampleBufferDelegate",
    "addOutput",
    "observeDisconnection iPhone",
    "observeRuntimeError",
    "startRunning",
};

// The journal's entries from the first step of the capture start on,
// without their times (none passes).
std::vector<std::string> fromFirstStep(const Journal& journal) {
  std::vector<std::string> steps;
  bool started = false;
  for (const auto& entry : journal.entries()) {
    const auto what = entry.substr(entry.find(' ') + 1);
    started = started || what == "makeSession";
    if (started) steps.push_back(what);
  }
  return steps;
}

TEST(StartCapture, BuildsTheSessionWatchesTheDeviceStartsItThenReadsCommands) {
  FakePlatform platform;
  device = platform.capture->plug("iPhone");
  ASSERT_EQ(platform.run(startCapture), "returned");

  auto expected = startSteps;
  // The reader comes last: frames may flow before the first command is read.
  expected.push_back("setReadabilityHandler");
  EXPECT_EQ(fromFirstStep(platform.journal), expected);

  ASSERT_EQ(platform.capture->sessions.size(), 1u);
  const auto& made = *platform.capture->sessions[0];
  EXPECT_TRUE(made.running);
  ASSERT_EQ(made.outputs.size(), 1u);
  const auto& out = *made.outputs[0];
  EXPECT_EQ(out.discardsLate, true);
  EXPECT_EQ(out.format, platform::PixelFormat::biPlanar420VideoRange);
  EXPECT_EQ(out.delegate.lock(), screen) << "frames go to the one Screen";
  EXPECT_EQ(out.queue, framesQueue);
  EXPECT_EQ(output, platform.process->output) << "messages go to standard output";
  EXPECT_EQ(platform.standardError(), "");
}

TEST(StartCapture, ADeviceThatCannotBeOpenedGivesTheFailedReportWithThePlatformsWords) {
  struct Case {
    std::string error, detail;
  };
  const Case cases[] = {
      {"Cannot Record", "Cannot Record"},
      {"Error Domain=AVFoundationErrorDomain Code=-11814 \"Cannot Record\"",
       "Error Domain=AVFoundationErrorDomain Code=-11814 'Cannot Record'"},
      {"line\nbreak and back\\slash", "line\\nbreak and back\\\\slash"},
      {"not UTF-8: \xFF", "not UTF-8: \xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    device = platform.capture->plug("iPhone", c.error);
    EXPECT_EQ(platform.run(startCapture), "ended 2") << c.error;
    EXPECT_EQ(platform.standardError(), "{\"error\":\"failed\",\"detail\":\"" + c.detail + "\"}\n");
    EXPECT_TRUE(platform.journal.only("startRunning").empty()) << c.error;
    EXPECT_TRUE(platform.standardOutput().messages.empty()) << c.error;
  }
}

TEST(StartCapture, AnUnplugAtAnyStepEndsTheProgramWithTheUnplugReport) {
  // Once the capture has started, the program only waits: whenever the
  // device went, the notice must still come and end it, never leave it
  // waiting for frames that never come.
  for (const auto& step : startSteps) {
    FakePlatform platform;
    auto phone = platform.capture->plug("iPhone");
    device = phone;
    platform.capture->afterCall = [&, done = false](const std::string& call) mutable {
      if (done || call != step) return;
      done = true;
      platform.capture->unplug(phone);
    };
    EXPECT_EQ(platform.run([&] {
      startCapture();
      backends.mainLoop->runForever();
    }),
              "ended 2")
        << "unplugged after " << step;
    EXPECT_EQ(platform.standardError(), unplugReport) << step;
    EXPECT_TRUE(platform.standardOutput().messages.empty()) << step;
  }
}

// The frames and samples of a stream started over the fake platform.
class Streaming : public testing::Test {
 protected:
  void SetUp() override {
    phone = platform.capture->plug("iPhone");
    device = phone;
    ASSERT_EQ(platform.run(startCapture), "returned");
  }

  // A frame from the device, taken by the Screen.
  void frame(std::size_t width, std::size_t height, std::int64_t time) {
    ASSERT_TRUE(platform.capture->deliver(capturedFrame(width, height, time)));
    platform.settle();
  }

  // The encoder's output for the `index`-th frame of the `session`-th session.
  void encoded(std::size_t session, std::size_t index, Bytes bytes, bool key) {
    std::optional<platform::AttachmentsArray> attachments;
    if (!key)
      attachments = platform::AttachmentsArray{
          platform::AttachmentDictionary{{platform::notSyncAttachment, true}}};
    auto& made = *platform.encoders->sessions.at(session);
    made.frames.at(index).handler(
        platform::noErr, 0, encodedSample(std::move(bytes), highProfileFormat(), attachments));
  }

  std::vector<int> types() {
    std::vector<int> all;
    for (const auto& message : platform.standardOutput().messages) all.push_back(message.type);
    return all;
  }

  FakePlatform platform;
  std::shared_ptr<FakeDevice> phone;
};

constexpr int sizeType = static_cast<int>(MessageType::size);
constexpr int recordType = static_cast<int>(MessageType::configuration);
constexpr int keyType = static_cast<int>(MessageType::keyFrame);
constexpr int deltaType = static_cast<int>(MessageType::deltaFrame);

TEST_F(Streaming, AnUnplugEndsTheStreamAfterTheMessagesAlreadyOut) {
  frame(1170, 2532, 0);
  encoded(0, 0, {0, 0, 0, 1, 0x65}, true);
  frame(1170, 2532, 1);
  encoded(0, 1, {0, 0, 0, 1, 0x41}, false);
  EXPECT_EQ(platform.run([&] { platform.capture->unplug(phone); }), "ended 2");
  EXPECT_EQ(platform.standardError(), unplugReport);
  const auto stream = platform.standardOutput();
  EXPECT_EQ(types(), (std::vector<int>{sizeType, recordType, keyType, deltaType}));
  EXPECT_EQ(stream.messages[0].payload, "{\"width\":1170,\"height\":2532}");
  EXPECT_EQ(stream.trailing, 0u);
}

TEST_F(Streaming, AnotherDeviceGoingAwayChangesNothing) {
  auto pad = platform.capture->plug("iPad");
  frame(640, 480, 0);
  EXPECT_EQ(platform.run([&] { platform.capture->unplug(pad); }), "returned");
  encoded(0, 0, {0, 0, 0, 1, 0x65}, true);
  frame(640, 480, 1);
  EXPECT_EQ(platform.standardError(), "");
  EXPECT_EQ(types(), (std::vector<int>{sizeType, recordType, keyType}));
  EXPECT_EQ(platform.encoders->sessions.at(0)->frames.size(), 2u) << "frames still come";
}

TEST(StartCapture, ASessionThatCannotCaptureGivesTheFailedReportWithThePlatformsWords) {
  // Before its first frame (a failed start, a missing decoder) or after
  // some (a failed renegotiation): the report of a device that cannot be
  // opened, never the unplug's.
  struct Case {
    int framesBefore;
    std::string description, detail;
  };
  const Case cases[] = {
      {0, "Your GStreamer installation is missing a plug-in. (Missing decoder: JPEG)",
       "Your GStreamer installation is missing a plug-in. (Missing decoder: JPEG)"},
      {0, "Device \"/dev/video0\" is busy", "Device '/dev/video0' is busy"},
      {2, "Internal data stream error. (streaming stopped, reason not-negotiated)",
       "Internal data stream error. (streaming stopped, reason not-negotiated)"},
      {2, "", ""},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    auto phone = platform.capture->plug("iPhone");
    device = phone;
    ASSERT_EQ(platform.run(startCapture), "returned");
    ASSERT_EQ(platform.capture->sessions.size(), 1u);
    for (int i = 0; i < c.framesBefore; ++i) {
      ASSERT_TRUE(platform.capture->deliver(capturedFrame(64, 64, i)));
      platform.settle();
    }
    const auto made = platform.capture->sessions[0];
    EXPECT_EQ(platform.run([&] { platform.capture->failSession(made, c.description); }), "ended 2")
        << c.description;
    EXPECT_EQ(platform.standardError(), "{\"error\":\"failed\",\"detail\":\"" + c.detail + "\"}\n")
        << c.description;
    // Only what came before it is on standard output: the size, if frames came.
    const auto stream = platform.standardOutput();
    EXPECT_EQ(stream.messages.empty(), c.framesBefore == 0) << c.description;
    EXPECT_EQ(stream.trailing, 0u) << c.description;
  }
}

TEST(StartCapture, AFrameThatComesAsTheSessionStartsReachesTheScreen) {
  FakePlatform platform;
  device = platform.capture->plug("iPhone");
  platform.capture->afterCall = [&](const std::string& call) {
    if (call == "startRunning") {
      EXPECT_TRUE(platform.capture->deliver(capturedFrame(64, 64)));
    }
  };
  ASSERT_EQ(platform.run(startCapture), "returned");
  const auto stream = platform.standardOutput();
  ASSERT_EQ(stream.messages.size(), 1u);
  EXPECT_EQ(stream.messages[0].payload, "{\"width\":64,\"height\":64}");
}

}  // namespace
}  // namespace iphone_screen
