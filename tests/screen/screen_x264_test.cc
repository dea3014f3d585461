// Frames of a simulated phone through the Screen and the real x264 session,
// and the message stream decoded as a parent decodes it.

#include <gtest/gtest.h>

#include "parent/h264_decoder.h"
#include "parent/message_splitter.h"
#include "platform/sim/phone_screen.h"
#include "platform/x264/x264_compression.h"
#include "screen/payloads.h"
#include "screen/screen.h"
#include "support/captured_output.h"
#include "support/fake_effort.h"
#include "support/fakes.h"

namespace iphone_screen {
namespace {

using namespace testing_support;
using parent::code;
using parent::H264Decoder;
using parent::psnr;

// Both tests paint each numbered frame twice: once to feed the encoder and once, after decoding,
// as the reference for psnr. They rely on the painting depending on nothing but the size and the
// number, so no source frames have to be kept.
std::shared_ptr<platform::ImageBuffer> phoneFrame(std::size_t width, std::size_t height,
                                                  std::uint64_t number) {
  auto image = std::make_shared<platform::ImageBuffer>(width, height);
  platform::sim::paintPhoneScreen(*image, number);
  return image;
}

TEST(ScreenWithX264, TwoSecondsAndARotationDecodeFrameForFrame) {
  struct Stretch {
    std::size_t width, height, frames;
  };
  // Over two seconds of portrait frames at 60 fps, long enough for a second
  // key frame, then the phone turns. A third of the phone's size in each
  // direction: the encoder's work, not the size, is what is tested here
  // (the program's own size goes through x264 in the process tests).
  const Stretch stretches[] = {{390, 844, 130}, {844, 390, 30}};

  CapturedOutput captured;
  auto screen = std::make_shared<Screen>(platform::x264::compressionSessions(),
                                         std::make_shared<FakePngWriter>());
  std::uint64_t number = 0;
  // The running total of messages due so far. The portrait stretch brings it to 2 + 130 = 132, and
  // the landscape one adds 2 + 30, for 164 at the end.
  std::size_t expected = 0;
  for (const auto& stretch : stretches) {
    for (std::size_t i = 0; i < stretch.frames; ++i, ++number) {
      auto sample = std::make_shared<platform::SampleBuffer>();
      sample->imageBuffer = phoneFrame(stretch.width, stretch.height, number);
      // The time is the frame number in sixtieths of a second. The number runs on through the
      // rotation, so presentation time keeps rising from one session to the next instead of
      // starting again.
      sample->presentationTime = {static_cast<std::int64_t>(number), 60};
      screen->captureOutput(nullptr, sample);
      // One frame at a time, so that none is dropped and sample n is frame n:
      // a new session adds its size and configuration messages.
      expected += i == 0 ? 3 : 1;
      ASSERT_TRUE(captured.waitForMessages(expected)) << "frame " << number;
    }
  }

  const auto messages = captured.messages();
  ASSERT_EQ(messages.size(), expected);
  std::unique_ptr<H264Decoder> decoder;
  std::size_t at = 0;
  // Counting starts again at 0, so that the checks repaint the very pictures that were sent.
  number = 0;
  for (const auto& stretch : stretches) {
    const auto size = sizePayload(static_cast<std::int64_t>(stretch.width),
                                  static_cast<std::int64_t>(stretch.height));
    ASSERT_EQ(messages[at].type, code(MessageType::size));
    EXPECT_EQ(messages[at].payload, std::string(size.begin(), size.end()));
    ASSERT_EQ(messages[at + 1].type, code(MessageType::configuration))
        << "the record comes before the session's first sample";
    // Each session gets its own decoder, built from that session's record. A decoder kept from the
    // portrait stretch would hold the parameters of the wrong picture size.
    decoder = std::make_unique<H264Decoder>(messages[at + 1].payload);
    ASSERT_TRUE(decoder->ok());
    at += 2;

    // Starting at the stretch's first number makes the distance 0 for the opening key frame, so
    // the gap is measured within a session and never across the rotation.
    std::uint64_t lastKey = number;
    // Just a ceiling for the minimum below: a single bad frame pulls it down, where an average
    // over the stretch could hide it.
    double worst = 100;
    for (std::size_t i = 0; i < stretch.frames; ++i, ++number, ++at) {
      const auto& message = messages[at];
      ASSERT_TRUE(message.type == code(MessageType::keyFrame) ||
                  message.type == code(MessageType::deltaFrame))
          << "message " << at;
      if (i == 0) {
        EXPECT_EQ(message.type, code(MessageType::keyFrame))
            << "each session starts with a key frame";
      }
      if (message.type == code(MessageType::keyFrame)) {
        EXPECT_LE(number - lastKey, 120u) << "key frames at most 2 s of presentation time apart";
        lastKey = number;
      }
      const auto picture = decoder->decode(message.payload);
      ASSERT_TRUE(picture.has_value()) << "frame " << number << " does not decode";
      ASSERT_EQ(picture->width, static_cast<int>(stretch.width));
      ASSERT_EQ(picture->height, static_cast<int>(stretch.height));
      worst = std::min(worst, psnr(*picture, *phoneFrame(stretch.width, stretch.height, number)));
    }
    EXPECT_GE(worst, 35.0) << stretch.width << "x" << stretch.height << ": the worst frame's PSNR";
    // The check inside the loop runs only when a key frame arrives, so it cannot notice one that
    // never comes. This one measures from the last key frame to the end: with a single key frame
    // at 0 the portrait stretch would give 130 - 0 = 130 and fail.
    EXPECT_LE(number - lastKey, 120u);
  }
}

TEST(ScreenWithX264, AStepUpOfTheEffortStartsANewSessionAsARotationDoes) {
  // The effort at the bottom rung, then up to the top (a new session), then
  // down in place (none).
  constexpr std::size_t width = 390, height = 844;
  auto effort = std::make_shared<testing_support::FakeEffort>();
  // In this scale a lower number means more effort: 4 is the bottom rung, 0 the top.
  effort->wanted = 4;
  CapturedOutput captured;
  auto screen =
      std::make_shared<Screen>(platform::x264::compressionSessions(
                                   {.follows = true, .effort = effort, .rungTaken = nullptr}),
                               std::make_shared<FakePngWriter>());
  std::size_t expected = 0;
  for (std::uint64_t number = 0; number < 30; ++number) {
    // The rung is changed before the frame is handed over, so the change has to show at that very
    // frame: frame 10 must bring three messages, frame 20 just one.
    if (number == 10) effort->wanted = 0;
    if (number == 20) effort->wanted = 2;
    auto sample = std::make_shared<platform::SampleBuffer>();
    sample->imageBuffer = phoneFrame(width, height, number);
    sample->presentationTime = {static_cast<std::int64_t>(number), 60};
    screen->captureOutput(nullptr, sample);
    expected += number == 0 || number == 10 ? 3 : 1;
    ASSERT_TRUE(captured.waitForMessages(expected)) << "frame " << number;
  }

  const auto messages = captured.messages();
  ASSERT_EQ(messages.size(), expected);
  const auto size = sizePayload(width, height);
  std::vector<std::string> records;
  std::unique_ptr<H264Decoder> decoder;
  std::uint64_t number = 0;
  for (std::size_t at = 0; at < messages.size(); ++at) {
    const auto& message = messages[at];
    // Frames 0 to 9 fill messages 0 to 11, as the first session opens with a size and a record.
    // The second session's size is therefore message 12, its record 13 and its key frame 14.
    if (at == 0 || at == 12) {
      ASSERT_EQ(message.type, code(MessageType::size)) << "message " << at;
      EXPECT_EQ(message.payload, std::string(size.begin(), size.end()));
      ASSERT_EQ(messages[at + 1].type, code(MessageType::configuration));
      records.push_back(messages[at + 1].payload);
      decoder = std::make_unique<H264Decoder>(messages[at + 1].payload);
      ASSERT_TRUE(decoder->ok());
      EXPECT_EQ(messages[at + 2].type, code(MessageType::keyFrame))
          << "the new session starts with a key frame";
      // Together with the loop's own step this passes over the size and the record. The key frame
      // is then decoded and compared like any other frame, and the frame number stays as it is
      // because no picture was consumed.
      ++at;
      continue;
    }
    ASSERT_TRUE(message.type == code(MessageType::keyFrame) ||
                message.type == code(MessageType::deltaFrame))
        << "message " << at << ": no other size or record, also when stepping down in place";
    const auto picture = decoder->decode(message.payload);
    ASSERT_TRUE(picture.has_value()) << "frame " << number << " does not decode";
    EXPECT_GE(psnr(*picture, *phoneFrame(width, height, number)), 35.0) << "frame " << number;
    ++number;
  }
  EXPECT_EQ(number, 30u);
  ASSERT_EQ(records.size(), 2u);
  // H.264 signals the entropy coding in the picture parameter set, so a stream that switches it
  // needs a new record. Equal records would mean that the step up did not reach the encoder's
  // settings.
  EXPECT_NE(records[0], records[1]) << "the bottom rung's CAVLC against the top's CABAC";
}

}  // namespace
}  // namespace iphone_screen
