// The Screen with a scripted compression session: the order of messages,
// restarts, configuration records and sample types.

#include "screen/screen.h"

#include <gtest/gtest.h>

#include "host/output_stream.h"
#include "parent/message_splitter.h"
#include "screen/decoder_configuration.h"
#include "screen/payloads.h"
#include "support/captured_output.h"
#include "support/fake_platform.h"
#include "support/fakes.h"

namespace iphone_screen {
namespace {

using namespace testing_support;
using parent::code;

// Built from the whole range, so zero bytes inside a payload are kept.
std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
// Uses the program's own sizePayload, so it can't reveal a wrong format by itself; the tests that
// spell out the JSON pin that down.
std::string sizeText(int w, int h) { return text(sizePayload(w, h)); }

// The test plays both neighbours of the Screen: frame() is the camera side, and output() is the
// encoder, calling a handler that the fake session kept. Nothing is encoded until a test says so,
// which lets it deliver outputs late, failed or after a restart. What the Screen sent is then read
// back through messages().
class ScreenTest : public testing::Test {
 protected:
  std::shared_ptr<FakeCompressionSessions> sessions = std::make_shared<FakeCompressionSessions>();
  std::shared_ptr<FakePngWriter> pictures = std::make_shared<FakePngWriter>();
  CapturedOutput captured;
  // Must stay below sessions and pictures: members are initialised in the order they are declared,
  // and this one is built from those two.
  std::shared_ptr<Screen> screen = std::make_shared<Screen>(sessions, pictures);

  void frame(std::size_t width, std::size_t height) {
    screen->captureOutput(nullptr, capturedFrame(width, height));
  }

  // at() throws when the Screen has not made that many sessions, so a missing restart fails the
  // test cleanly.
  FakeCompressionSession& session(std::size_t index) { return *sessions->sessions.at(index); }

  // The encoder's output for frame `index` of session `of`.
  void output(std::size_t of, std::size_t index,
              std::shared_ptr<const platform::SampleBuffer> sample,
              platform::Status status = platform::noErr) {
    session(of).frames.at(index).handler(status, 0, std::move(sample));
  }

  // The record the Screen holds, read under its lock as encoded reads it.
  std::optional<Bytes> configuration() {
    platform::MutexLock lock(screen->configurationLock);
    return screen->configuration;
  }

  // Gives plain pairs, so that a test can compare the whole sequence at once: a message too many,
  // too few or out of order fails it, not just a wrong payload.
  std::vector<std::pair<int, std::string>> messages() {
    std::vector<std::pair<int, std::string>> all;
    for (const auto& message : captured.messages()) all.emplace_back(message.type, message.payload);
    return all;
  }
};

using Sent = std::vector<std::pair<int, std::string>>;

// Spells the size payload out as JSON instead of calling sizeText, which makes this the check on
// the format itself.
TEST_F(ScreenTest, TheFirstFrameAnnouncesItsSizeAndStartsAConfiguredSession) {
  screen->captureOutput(nullptr, capturedFrame(1280, 720, 42));

  EXPECT_EQ(messages(), (Sent{{code(MessageType::size), "{\"width\":1280,\"height\":720}"}}));
  ASSERT_EQ(sessions->sessions.size(), 1u);
  EXPECT_EQ(session(0).width, 1280);
  EXPECT_EQ(session(0).height, 720);
  EXPECT_TRUE(session(0).prepared);

  using platform::CompressionProperty;
  // The map makes the comparison independent of the order in which properties are set. It would
  // also hide a property set twice, which is why the length of the original list is checked as
  // well.
  std::map<CompressionProperty, platform::PropertyValue> set(session(0).properties.begin(),
                                                             session(0).properties.end());
  EXPECT_EQ(session(0).properties.size(), 6u);
  EXPECT_EQ(set, (std::map<CompressionProperty, platform::PropertyValue>{
                     {CompressionProperty::realTime, true},
                     {CompressionProperty::allowFrameReordering, false},
                     {CompressionProperty::profileLevel, platform::profileH264HighAutoLevel},
                     {CompressionProperty::maxKeyFrameIntervalDuration, std::int64_t{2}},
                     {CompressionProperty::averageBitRate, std::int64_t{8'000'000}},
                     {CompressionProperty::expectedFrameRate, std::int64_t{60}},
                 }));

  // The frame itself goes to the session, image shared and time unchanged.
  ASSERT_EQ(session(0).frames.size(), 1u);
  EXPECT_EQ(session(0).frames[0].image, screen->latest);
  EXPECT_EQ(session(0).frames[0].presentationTime.value, 42);
  EXPECT_EQ(session(0).frames[0].presentationTime.timescale, 60);
}

// Both frames are in the session before either output comes, and both samples carry the same
// format description, yet the record goes out with the first alone.
TEST_F(ScreenTest, TheRecordGoesOutOncePerSessionBeforeItsFirstSample) {
  frame(1280, 720);
  frame(1280, 720);
  const auto format = highProfileFormat();
  output(0, 0, encodedSample({0, 0, 0, 1, 0x65}, format));
  output(
      0, 1,
      encodedSample({0, 0, 0, 1, 0x41}, format,
                    platform::AttachmentsArray{platform::AttachmentDictionary{{"NotSync", true}}}));

  const auto record = avcC(*format);
  ASSERT_TRUE(record.has_value());
  // The payloads begin with zero bytes, so each literal is given its length; without it the string
  // would end at the first zero and be empty.
  EXPECT_EQ(messages(), (Sent{{code(MessageType::size), sizeText(1280, 720)},
                              {code(MessageType::configuration), text(*record)},
                              {code(MessageType::keyFrame), std::string("\0\0\0\1\x65", 5)},
                              {code(MessageType::deltaFrame), std::string("\0\0\0\1\x41", 5)}}));
  EXPECT_EQ(configuration(), record);
}

TEST_F(ScreenTest, OnlyAChangeOfWidthOrHeightRestartsTheEncoder) {
  struct Case {
    std::size_t width, height;
    bool restarts;
  };
  // Each size is compared with the one before it, so the order matters: unchanged, width alone,
  // height alone, unchanged again, then both.
  const Case cases[] = {
      {1280, 720, false}, {1281, 720, true}, {1281, 721, true},
      {1281, 721, false}, {720, 1280, true},
  };
  frame(1280, 720);
  std::size_t expectedSessions = 1;
  Sent expected = {{code(MessageType::size), sizeText(1280, 720)}};
  for (const auto& c : cases) {
    // Taken before the frame is given, because a restart puts another session at the back; the
    // copied pointer keeps the old one at hand for the checks.
    auto previous = sessions->sessions.back();
    frame(c.width, c.height);
    if (c.restarts) {
      ++expectedSessions;
      // 16 is the number of the size message, written out here so that a change of its code is
      // noticed.
      expected.emplace_back(16, sizeText(static_cast<int>(c.width), static_cast<int>(c.height)));
      EXPECT_TRUE(previous->invalidated);
    } else {
      EXPECT_FALSE(previous->invalidated);
    }
    ASSERT_EQ(sessions->sessions.size(), expectedSessions) << c.width << "x" << c.height;
    EXPECT_EQ(screen->size.width, static_cast<std::int64_t>(c.width));
    EXPECT_EQ(screen->size.height, static_cast<std::int64_t>(c.height));
    // A new session has had only this frame. An unchanged size here always follows exactly one
    // frame of that size, hence 2; a further repeat in the table would need a count of its own.
    EXPECT_EQ(sessions->sessions.back()->frames.size(), c.restarts ? 1u : 2u);
  }
  EXPECT_EQ(messages(), expected);
}

// The size stays the same throughout, so the second size message comes from the session's request
// alone. The payload bytes 1, 9 and 2 tell which output a sample came from; 9, from the replaced
// session, must not appear.
TEST_F(ScreenTest, ASessionThatAsksForANewOneIsReplacedAsOnANewSizeBeforeTheFrame) {
  frame(1280, 720);
  output(0, 0, encodedSample({1}, highProfileFormat(1)));
  frame(1280, 720);
  session(0).wantsNew = true;  // its encoder cannot take the effort it needs in place
  frame(1280, 720);
  EXPECT_TRUE(session(0).invalidated);
  ASSERT_EQ(sessions->sessions.size(), 2u);
  EXPECT_EQ(session(0).frames.size(), 2u) << "the frame went to the new session";
  ASSERT_EQ(session(1).frames.size(), 1u);
  EXPECT_TRUE(session(1).prepared);
  EXPECT_EQ(session(1).properties.size(), 6u);
  // The old record is gone as soon as the session is replaced, before the new one has put anything
  // out.
  EXPECT_FALSE(configuration().has_value()) << "the new session's record goes out";
  output(0, 1, encodedSample({9}, highProfileFormat(1)));  // late: the old session's
  output(1, 0, encodedSample({2}, highProfileFormat(2)));
  frame(1280, 720);
  EXPECT_EQ(sessions->sessions.size(), 2u) << "the new session asks nothing";

  EXPECT_EQ(messages(),
            (Sent{{code(MessageType::size), sizeText(1280, 720)},
                  {code(MessageType::configuration), text(*avcC(*highProfileFormat(1)))},
                  {code(MessageType::keyFrame), "\x01"},
                  {code(MessageType::size), sizeText(1280, 720)},
                  {code(MessageType::configuration), text(*avcC(*highProfileFormat(2)))},
                  {code(MessageType::keyFrame), "\x02"}}));
}

// The order size, record, key frame must hold again after a restart, since the new session's
// samples are decoded with its own parameter sets and not with those sent before.
TEST_F(ScreenTest, ARestartSendsTheNewSessionsRecordBeforeItsFirstSample) {
  frame(1280, 720);
  output(0, 0, encodedSample({1}, highProfileFormat(1)));
  frame(720, 1280);
  EXPECT_FALSE(configuration().has_value());
  const auto second = highProfileFormat(2);
  output(1, 0, encodedSample({2}, second));

  EXPECT_EQ(messages(),
            (Sent{{code(MessageType::size), sizeText(1280, 720)},
                  {code(MessageType::configuration), text(*avcC(*highProfileFormat(1)))},
                  {code(MessageType::keyFrame), "\x01"},
                  {code(MessageType::size), sizeText(720, 1280)},
                  {code(MessageType::configuration), text(*avcC(*second))},
                  {code(MessageType::keyFrame), "\x02"}}));
}

TEST_F(ScreenTest, AnOutputOfAReplacedSessionSendsNothingAndStoresNothing) {
  frame(1280, 720);
  frame(720, 1280);
  // A late output of the first session, after the second has started.
  output(0, 0, encodedSample({1}, highProfileFormat(1)));
  // The late output had a format description a record can be made from, and a good status, so only
  // its session's replacement can have kept it from being stored.
  EXPECT_FALSE(configuration().has_value());
  output(1, 0, encodedSample({2}, highProfileFormat(2)));

  EXPECT_EQ(messages(),
            (Sent{{code(MessageType::size), sizeText(1280, 720)},
                  {code(MessageType::size), sizeText(720, 1280)},
                  {code(MessageType::configuration), text(*avcC(*highProfileFormat(2)))},
                  {code(MessageType::keyFrame), "\x02"}}));
}

TEST_F(ScreenTest, OnlyATrueNotSyncInTheFirstDictionaryMakesADeltaFrame) {
  using platform::AttachmentDictionary;
  using platform::AttachmentsArray;
  struct Case {
    const char* what;
    std::optional<AttachmentsArray> attachments;
    MessageType type;
  };
  // Only a boolean true counts. The number 1 and the text "true" are taken as absent, and whatever
  // is missing or of another type leaves the sample a key frame.
  const Case cases[] = {
      {"no array", std::nullopt, MessageType::keyFrame},
      {"an empty array", AttachmentsArray{}, MessageType::keyFrame},
      {"a first dictionary without the key",
       AttachmentsArray{AttachmentDictionary{{"DependsOnOthers", true}}}, MessageType::keyFrame},
      {"the key set to false", AttachmentsArray{AttachmentDictionary{{"NotSync", false}}},
       MessageType::keyFrame},
      {"the key holding a number",
       AttachmentsArray{AttachmentDictionary{{"NotSync", std::int64_t{1}}}}, MessageType::keyFrame},
      {"the key holding a text",
       AttachmentsArray{AttachmentDictionary{{"NotSync", std::string("true")}}},
       MessageType::keyFrame},
      {"an array of something else", AttachmentsArray{platform::AttachmentValue{true}},
       MessageType::keyFrame},
      {"the key in the second dictionary only",
       AttachmentsArray{AttachmentDictionary{}, AttachmentDictionary{{"NotSync", true}}},
       MessageType::keyFrame},
      {"the key set to true", AttachmentsArray{AttachmentDictionary{{"NotSync", true}}},
       MessageType::deltaFrame},
      {"true in the first, false in the second",
       AttachmentsArray{AttachmentDictionary{{"NotSync", true}},
                        AttachmentDictionary{{"NotSync", false}}},
       MessageType::deltaFrame},
  };
  // This frame brings the size message. With one more per case, there are enough frames for each
  // case to have its own output; the last is left unanswered.
  frame(1280, 720);
  for (std::size_t i = 0; i < std::size(cases); ++i) frame(1280, 720);
  // The samples have no format description, so no record comes between them and case i is message
  // 1 + i. The payload is i itself, which ties each message to its case.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    output(0, i, encodedSample({static_cast<std::uint8_t>(i)}, nullptr, cases[i].attachments));

  const auto sent = messages();
  ASSERT_EQ(sent.size(), 1 + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(sent[1 + i].first, code(cases[i].type)) << cases[i].what;
    EXPECT_EQ(sent[1 + i].second, std::string(1, static_cast<char>(i))) << cases[i].what;
  }
}

TEST_F(ScreenTest, OutputsWithoutUsableDataSendNoSample) {
  frame(1280, 720);
  for (int i = 0; i < 5; ++i) frame(1280, 720);
  // Three ways for the data to be unusable: no buffer, a buffer that reports an error, and one
  // built with noErr, where the status alone doesn't show that there is nothing to send.
  auto noData = encodedSample({}, highProfileFormat());
  noData->dataBuffer = nullptr;
  auto failingPointer = encodedSample({}, nullptr);
  failingPointer->dataBuffer = std::make_shared<FailingBlockBuffer>(-12700);
  auto nullPointer = encodedSample({}, nullptr);
  nullPointer->dataBuffer = std::make_shared<FailingBlockBuffer>(platform::noErr);

  // The failed encode carries a full sample, so its status must be what holds it back: a payload
  // of 9 would show up among the messages.
  output(0, 0, encodedSample({9}, highProfileFormat()), -12902);  // a failed encode
  output(0, 1, nullptr);                                          // a dropped frame
  output(0, 2, noData);  // no data buffer, but the record is still sent
  output(0, 3, failingPointer);
  output(0, 4, nullPointer);

  EXPECT_EQ(messages(),
            (Sent{{code(MessageType::size), sizeText(1280, 720)},
                  {code(MessageType::configuration), text(*avcC(*highProfileFormat()))}}));
}

// A missing record does not hold samples back or end the program. Each output tries again, and the
// first whose format has both sets sends the record ahead of its own sample.
TEST_F(ScreenTest, SamplesGoOutWithoutARecordUntilOneCanBeMade) {
  frame(1280, 720);
  frame(1280, 720);
  frame(1280, 720);
  auto single = std::make_shared<FakeFormatDescription>();
  // Keeps the SPS alone; avcC needs at least two sets and gives none for this.
  single->sets = {highProfileFormat()->sets[0]};
  output(0, 0, encodedSample({1}, nullptr));  // no format description
  output(0, 1, encodedSample({2}, single));   // one parameter set: no record
  output(0, 2, encodedSample({3}, highProfileFormat()));

  EXPECT_EQ(messages(), (Sent{{code(MessageType::size), sizeText(1280, 720)},
                              {code(MessageType::keyFrame), "\x01"},
                              {code(MessageType::keyFrame), "\x02"},
                              {code(MessageType::configuration), text(*avcC(*highProfileFormat()))},
                              {code(MessageType::keyFrame), "\x03"}}));
}

TEST_F(ScreenTest, ASampleInSeveralPiecesIsSentAsOnePayload) {
  frame(1280, 720);
  auto sample = encodedSample({}, nullptr);
  // The pieces hold 4, 1, 0 and 2 bytes, 7 in all. Sending only the first contiguous piece would
  // give 4, and stopping at the empty one 5.
  sample->dataBuffer = std::make_shared<platform::PiecewiseBlockBuffer>(
      std::vector<Bytes>{{0, 0, 0, 2}, {0x65}, {}, {0x88, 0x84}});
  output(0, 0, sample);
  EXPECT_EQ(messages(),
            (Sent{{code(MessageType::size), sizeText(1280, 720)},
                  {code(MessageType::keyFrame), std::string("\0\0\0\2\x65\x88\x84", 7)}}));
}

TEST_F(ScreenTest, AFrameWithoutAnImageChangesNothing) {
  frame(1280, 720);
  const auto latest = screen->latest;
  // A default SampleBuffer has no image. It must neither reach the session nor replace the latest
  // image, which the screenshot below still needs.
  screen->captureOutput(nullptr, std::make_shared<platform::SampleBuffer>());
  screen->screenshot("later.png");  // answered from the frame before
  // The answer has to be waited for before the messages are read, or it might not be among them
  // yet.
  screen->waitForScreenshots();
  EXPECT_EQ(screen->latest, latest);
  EXPECT_EQ(session(0).frames.size(), 1u);
  EXPECT_EQ(messages(), (Sent{{code(MessageType::size), sizeText(1280, 720)},
                              {code(MessageType::png), "{\"png\":\"later.png\",\"ok\":true}"}}));
}

TEST_F(ScreenTest, AKeyFrameAskedForIsTheNextFrameEncodedAndRequestsBeforeItMakeOne) {
  // Gives the key-frame flag of every frame the session received, in order, so the tests see both
  // where a request landed and that it didn't stay set.
  auto forced = [&](std::size_t of) {
    std::vector<bool> all;
    for (const auto& f : session(of).frames) all.push_back(f.properties.forceKeyFrame);
    return all;
  };
  frame(640, 480);
  // Two requests before one frame are answered by that frame together; the one after it is
  // ordinary again.
  screen->requestKeyFrame();
  screen->requestKeyFrame();
  frame(640, 480);
  frame(640, 480);
  EXPECT_EQ(forced(0), (std::vector<bool>{false, true, false}));

  // A frame without an image is not encoded and leaves the request to the next.
  screen->requestKeyFrame();
  screen->captureOutput(nullptr, std::make_shared<platform::SampleBuffer>());
  frame(640, 480);
  EXPECT_EQ(forced(0), (std::vector<bool>{false, true, false, true}));

  // A request before a new size is taken by the new session's first frame,
  // a key frame anyway; the session after it goes on as usual.
  screen->requestKeyFrame();
  frame(480, 640);
  frame(480, 640);
  EXPECT_EQ(forced(1), (std::vector<bool>{true, false}));
  // Three frames and then one more; the capture without an image is not among them.
  EXPECT_EQ(session(0).frames.size(), 4u) << "nothing more for the replaced session";
}

TEST_F(ScreenTest, AnOutputAfterTheScreenIsGoneDoesNothing) {
  frame(1280, 720);
  // Copied out first, as a real encoder may hold a handler longer than the Screen lives. Calling
  // it after the reset must not touch the Screen that is gone.
  auto handler = session(0).frames[0].handler;
  screen.reset();
  handler(platform::noErr, 0, encodedSample({1}, highProfileFormat()));
  EXPECT_EQ(messages(), (Sent{{code(MessageType::size), sizeText(1280, 720)}}));
}

// Expected whole on standard error, newline included, in both of the ways to end tested below.
const std::string encoderReport =
    "{\"error\":\"failed\",\"detail\":\"The H.264 encoder didn't start.\"}\n";

// The Screen writing to the standard output of a stand-in process, which
// records it, and whose end the test sees.
struct ScreenInFakeProcess {
  ScreenInFakeProcess() { output = platform.process->output; }
  FakePlatform platform;
  std::shared_ptr<FakeCompressionSessions> sessions = std::make_shared<FakeCompressionSessions>();
  std::shared_ptr<Screen> screen =
      std::make_shared<Screen>(sessions, std::make_shared<FakePngWriter>());
};

// The size goes out before the session is asked for, so a reader has it even though the program
// then ends with status 2.
TEST(ScreenEnds, ASessionThatCannotBeMadeEndsTheProgramAfterTheSizeMessage) {
  ScreenInFakeProcess in;
  in.sessions->refuse = true;
  EXPECT_EQ(in.platform.run([&] { in.screen->captureOutput(nullptr, capturedFrame(1280, 720)); }),
            "ended 2");
  EXPECT_EQ(in.platform.standardError(), encoderReport);
  // A message is a 4-byte big-endian length, a type byte and the payload. The length counts the
  // type byte too: the JSON has 27 characters, so it is 28, or 0x1c, and the type 0x10 is 16.
  EXPECT_EQ(in.platform.process->output->written(),
            std::string("\0\0\0\x1c\x10", 5) + "{\"width\":1280,\"height\":720}");
}

// Unlike a format with too few sets, which only delays the record, a prefix length other than 1, 2
// or 4 ends the program: no record could tell a decoder how to split the samples.
TEST(ScreenEnds, AnEncoderWhoseLengthPrefixTheRecordCannotStateEndsTheProgram) {
  for (int length : {3, 5, 8, 256}) {
    // Made anew for each length, since the run below ends its process.
    ScreenInFakeProcess in;
    in.screen->captureOutput(nullptr, capturedFrame(64, 64));
    auto format = highProfileFormat();
    format->nalUnitHeaderLength = length;
    // Only the handler runs inside run(), because the end comes from the encoder's output and not
    // from the frame given above.
    EXPECT_EQ(in.platform.run([&] {
      in.sessions->sessions.at(0)->frames.at(0).handler(platform::noErr, 0,
                                                        encodedSample({1, 2, 3}, format));
    }),
              "ended 2")
        << length;
    EXPECT_EQ(in.platform.standardError(), encoderReport) << length;
    const auto stream = in.platform.standardOutput();
    ASSERT_EQ(stream.messages.size(), 1u) << length << ": the size, and no record or sample";
    EXPECT_EQ(stream.messages[0].type, code(MessageType::size));
  }
}

}  // namespace
}  // namespace iphone_screen
