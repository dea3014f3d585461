// The libx264 compression session, for real: its output decoded by libavcodec.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "parent/h264_decoder.h"
#include "platform/encoding/encoder_settings.h"
#include "platform/sim/phone_screen.h"
#include "platform/x264/x264_compression.h"
#include "screen/decoder_configuration.h"
#include "screen/encoder_properties.h"
#include "screen/sample_sync.h"
#include "support/fake_effort.h"
#include "support/threads.h"

namespace platform {
namespace {

using parent::H264Decoder;

std::shared_ptr<ImageBuffer> phoneFrame(std::size_t width, std::size_t height,
                                        std::uint64_t number) {
  auto image = std::make_shared<ImageBuffer>(width, height);
  sim::paintPhoneScreen(*image, number);
  return image;
}

// A session with the settings the program gives every session.
std::shared_ptr<CompressionSession> configuredSession(std::int32_t width, std::int32_t height) {
  auto session = x264::compressionSessions()->create(width, height);
  if (session == nullptr) return nullptr;
  for (const auto& [key, value] : iphone_screen::encoderProperties())
    session->setProperty(key, value);
  session->prepareToEncodeFrames();
  return session;
}

struct Output {
  Status status;
  std::uint32_t flags;
  std::shared_ptr<const SampleBuffer> sample;
  std::thread::id thread;
};

// Encodes one frame and waits for its output.
Output encodeAndWait(CompressionSession& session, std::shared_ptr<const ImageBuffer> image,
                     MediaTime time, FrameProperties properties = {}) {
  std::promise<Output> promise;
  session.encodeFrame(
      std::move(image), time, MediaTime::invalid(), properties,
      [&](Status status, std::uint32_t flags, std::shared_ptr<const SampleBuffer> sample) {
        promise.set_value({status, flags, std::move(sample), std::this_thread::get_id()});
      });
  return promise.get_future().get();
}

std::string bytesOf(const SampleBuffer& sample) {
  std::size_t total = 0;
  sample.dataBuffer->dataPointer(0, nullptr, &total, nullptr);
  std::string bytes(total, '\0');
  sample.dataBuffer->copyDataBytes(0, total, reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

// As the program tells a delta frame from a key frame.
bool markedNotSync(const SampleBuffer& sample) {
  return iphone_screen::markedNotSync(sample.attachments);
}

// A new session opens its encoder with the default settings; the program's
// properties, set next, must leave them as they are, or every session would
// open its encoder a second time before its first frame.
TEST(X264Settings, TheProgramsPropertiesAreTheDefaults) {
  encoding::EncoderSettings settings;
  for (const auto& [key, value] : iphone_screen::encoderProperties())
    EXPECT_EQ(encoding::applyProperty(settings, key, value), noErr) << static_cast<int>(key);
  EXPECT_TRUE(settings == encoding::EncoderSettings{});
}

TEST(X264Session, IsMadeExactlyForSizesAnEncoderTakes) {
  auto sessions = x264::compressionSessions();
  for (auto [width, height] : {std::pair{0, 720}, {1280, 0}, {-2, 720}, {1280, -720}, {40000, 720}})
    EXPECT_EQ(sessions->create(width, height), nullptr) << width << "x" << height;
  for (auto [width, height] :
       {std::pair{1170, 2532}, {2532, 1170}, {1290, 2796}, {1, 1}, {641, 481}})
    EXPECT_NE(sessions->create(width, height), nullptr) << width << "x" << height;
}

TEST(X264Session, GivesHighProfileLengthPrefixedSamplesMarkedBySync) {
  constexpr int width = 640, height = 480, frames = 150;
  auto session = configuredSession(width, height);
  ASSERT_NE(session, nullptr);

  std::optional<H264Decoder> decoder;
  int lastKey = -1;
  for (int i = 0; i < frames; ++i) {
    const auto output = encodeAndWait(*session, phoneFrame(width, height, i), {i, 60});
    ASSERT_EQ(output.status, noErr);
    ASSERT_NE(output.sample, nullptr);
    EXPECT_NE(output.thread, std::this_thread::get_id())
        << "the handler runs on the encoder's thread";
    const auto& sample = *output.sample;

    if (i == 0) {
      ASSERT_NE(sample.formatDescription, nullptr);
      const auto record = iphone_screen::avcC(*sample.formatDescription);
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ((*record)[1], 100) << "High profile";
      EXPECT_EQ((*record)[4], 0xFF) << "4-byte lengths";
      decoder.emplace(std::string(record->begin(), record->end()));
      ASSERT_TRUE(decoder->ok());
    }

    const std::string bytes = bytesOf(sample);
    const auto types = parent::nalUnitTypes(bytes);
    ASSERT_TRUE(types.has_value()) << "frame " << i << ": lengths that do not add up";
    const bool idr = std::find(types->begin(), types->end(), 5) != types->end();
    EXPECT_EQ(markedNotSync(sample), !idr) << "frame " << i;
    for (int type : *types)
      EXPECT_TRUE(type != 7 && type != 8) << "parameter sets stay out of the samples";
    if (idr) {
      EXPECT_LE(i - lastKey, 120) << "key frames at most 2 s apart";
      lastKey = i;
    }
    if (i == 0) {
      EXPECT_TRUE(idr) << "the first sample is a key frame";
    }

    const auto picture = decoder->decode(bytes);
    ASSERT_TRUE(picture.has_value()) << "frame " << i << " does not decode";
    EXPECT_GE(parent::psnr(*picture, *phoneFrame(width, height, i)), 35.0) << "frame " << i;
  }
  EXPECT_GE(lastKey, 120) << "a second key frame within 2 s";
}

TEST(X264Session, KeyFramesFollowPresentationTimeWhenFramesComeSlowly) {
  auto session = configuredSession(320, 240);
  ASSERT_NE(session, nullptr);
  // 10 frames a second: the 2-second limit is 20 frames, not 120.
  std::vector<int> keys;
  for (int i = 0; i < 60; ++i) {
    const auto output = encodeAndWait(*session, phoneFrame(320, 240, i), {i, 10});
    ASSERT_NE(output.sample, nullptr);
    if (!markedNotSync(*output.sample)) keys.push_back(i);
  }
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), 0);
  keys.push_back(60);
  for (std::size_t k = 1; k < keys.size(); ++k) EXPECT_LE(keys[k] - keys[k - 1], 20);
}

TEST(X264Session, PropertiesSetBeforeTheFirstFrameAreThoseItIsEncodedWith) {
  // A key frame at least every second, not every two: the encoder opened
  // with the defaults is replaced by one with these settings (on the
  // session's own thread) before prepareToEncodeFrames returns.
  auto session = x264::compressionSessions()->create(320, 240);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->setProperty(CompressionProperty::maxKeyFrameIntervalDuration, std::int64_t{1}),
            noErr);
  EXPECT_EQ(session->setProperty(CompressionProperty::expectedFrameRate, std::int64_t{10}), noErr);
  EXPECT_NE(session->setProperty(CompressionProperty::expectedFrameRate, std::string("10")), noErr);
  EXPECT_EQ(session->prepareToEncodeFrames(), noErr);
  std::vector<int> keys;
  for (int i = 0; i < 25; ++i) {
    const auto output = encodeAndWait(*session, phoneFrame(320, 240, i), {i, 10});
    ASSERT_NE(output.sample, nullptr);
    if (!markedNotSync(*output.sample)) keys.push_back(i);
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 10, 20}));
  session->invalidate();
  EXPECT_NE(session->prepareToEncodeFrames(), noErr) << "an invalidated session prepares nothing";
}

TEST(X264Session, AFrameAskedToBeAKeyFrameIsAnIdrPictureAndTheStreamGoesOnFromIt) {
  constexpr int width = 320, height = 240;
  auto session = configuredSession(width, height);
  ASSERT_NE(session, nullptr);
  std::optional<H264Decoder> decoder;
  std::vector<int> keys;
  for (int i = 0; i < 12; ++i) {
    const auto output = encodeAndWait(*session, phoneFrame(width, height, i), {i, 60},
                                      {.forceKeyFrame = i == 5 || i == 6 || i == 10});
    ASSERT_NE(output.sample, nullptr) << i;
    const std::string bytes = bytesOf(*output.sample);
    const auto types = parent::nalUnitTypes(bytes);
    ASSERT_TRUE(types.has_value());
    const bool idr = std::find(types->begin(), types->end(), 5) != types->end();
    EXPECT_EQ(markedNotSync(*output.sample), !idr) << i;
    if (idr) keys.push_back(i);
    if (i == 0) {
      const auto record = iphone_screen::avcC(*output.sample->formatDescription);
      decoder.emplace(std::string(record->begin(), record->end()));
    }
    const auto picture = decoder->decode(bytes);
    ASSERT_TRUE(picture.has_value()) << "frame " << i << " does not decode";
    EXPECT_GE(parent::psnr(*picture, *phoneFrame(width, height, i)), 35.0) << "frame " << i;
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 5, 6, 10}));
}

TEST(X264Session, AKeyFrameAskedOfADroppedFrameIsAskedOfTheFrameThatTookItsPlace) {
  constexpr int width = 320, height = 240;
  auto session = configuredSession(width, height);
  ASSERT_NE(session, nullptr);
  for (int i = 0; i < 3; ++i) encodeAndWait(*session, phoneFrame(width, height, i), {i, 60});

  // The worker is held in frame 3's handler, so the next frames wait: frame
  // 4, asked to be a key frame, waits and is dropped when frame 5 comes.
  std::promise<void> holding, release;
  session->encodeFrame(phoneFrame(width, height, 3), {3, 60}, MediaTime::invalid(), {},
                       [&, released = release.get_future().share()](
                           Status, std::uint32_t, std::shared_ptr<const SampleBuffer>) {
                         holding.set_value();
                         released.wait();
                       });
  holding.get_future().wait();
  bool fourDropped = false;
  session->encodeFrame(phoneFrame(width, height, 4), {4, 60}, MediaTime::invalid(),
                       {.forceKeyFrame = true},
                       [&](Status, std::uint32_t flags, std::shared_ptr<const SampleBuffer> s) {
                         fourDropped = (flags & encodeInfoFrameDropped) != 0 && s == nullptr;
                       });
  std::promise<Output> five;
  session->encodeFrame(
      phoneFrame(width, height, 5), {5, 60}, MediaTime::invalid(), {},
      [&](Status status, std::uint32_t flags, std::shared_ptr<const SampleBuffer> sample) {
        five.set_value({status, flags, std::move(sample), std::this_thread::get_id()});
      });
  EXPECT_TRUE(fourDropped) << "its handler is called at once, on this thread";
  release.set_value();
  const auto output = five.get_future().get();
  ASSERT_NE(output.sample, nullptr);
  EXPECT_FALSE(markedNotSync(*output.sample)) << "frame 5 is the key frame asked of frame 4";
  const auto after = encodeAndWait(*session, phoneFrame(width, height, 6), {6, 60});
  ASSERT_NE(after.sample, nullptr);
  EXPECT_TRUE(markedNotSync(*after.sample)) << "and the request is not asked twice";
}

TEST(X264Session, OddSizesEncodeWithTheLastColumnAndRowRepeated) {
  constexpr int width = 641, height = 481;
  auto session = configuredSession(width, height);
  ASSERT_NE(session, nullptr);
  const auto source = phoneFrame(width, height, 7);
  const auto output = encodeAndWait(*session, source, {0, 60});
  ASSERT_NE(output.sample, nullptr);
  const auto record = iphone_screen::avcC(*output.sample->formatDescription);
  H264Decoder decoder(std::string(record->begin(), record->end()));
  const auto picture = decoder.decode(bytesOf(*output.sample));
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, width + 1);
  EXPECT_EQ(picture->height, height + 1);
  EXPECT_GE(parent::psnr(*picture, *source), 35.0);
  // The extra column repeats the last one, the extra row the last row.
  for (int row = 0; row < height; row += 40)
    EXPECT_NEAR(picture->y[row * picture->width + width],
                picture->y[row * picture->width + width - 1], 6);
  for (int x = 0; x < width; x += 40)
    EXPECT_NEAR(picture->y[height * picture->width + x],
                picture->y[(height - 1) * picture->width + x], 6);
}

TEST(X264Session, DropsFramesInsteadOfQueueingThem) {
  constexpr int frames = 40;
  auto session = configuredSession(1170, 2532);
  ASSERT_NE(session, nullptr);
  const auto image = phoneFrame(1170, 2532, 0);
  std::atomic<int> called{0}, dropped{0}, encoded{0};
  std::promise<void> allCalled;
  for (int i = 0; i < frames; ++i) {
    session->encodeFrame(
        image, {i, 60}, MediaTime::invalid(), {},
        [&](Status, std::uint32_t flags, std::shared_ptr<const SampleBuffer> sample) {
          if (sample) ++encoded;
          if (flags & encodeInfoFrameDropped) ++dropped;
          if (++called == frames) allCalled.set_value();
        });
  }
  EXPECT_EQ(allCalled.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(called, frames) << "every frame's handler is called once";
  EXPECT_GT(dropped, 0) << "frames given faster than they encode are dropped";
  EXPECT_EQ(encoded + dropped, frames);
}

// A capture device may send its next frame once the program lets go of an
// image (the simulator's "asap" pace does). If the session let go of a frame's
// image as soon as it was encoded, the next frame could arrive while the one
// waiting was not yet taken, and replace it.
TEST(X264Session, LetsGoOfAnEncodedImageOnlyOnceTheNextFrameIsTaken) {
  auto session = configuredSession(64, 64);
  ASSERT_NE(session, nullptr);
  std::shared_ptr<ImageBuffer> first = phoneFrame(64, 64, 0);
  const std::weak_ptr<ImageBuffer> firstImage = first;
  ASSERT_NE(encodeAndWait(*session, std::move(first), {0, 60}).sample, nullptr);
  EXPECT_FALSE(firstImage.expired()) << "held while no other frame was taken";

  ASSERT_NE(encodeAndWait(*session, phoneFrame(64, 64, 1), {1, 60}).sample, nullptr);
  EXPECT_TRUE(firstImage.expired()) << "let go once the next frame was taken";
}

TEST(X264Session, DeliversNothingAfterInvalidateReturns) {
  auto session = configuredSession(1170, 2532);
  ASSERT_NE(session, nullptr);
  const auto image = phoneFrame(1170, 2532, 0);
  std::atomic<bool> invalidated{false}, lateOutput{false};
  std::atomic<pid_t> worker{0};
  for (int i = 0; i < 5; ++i) {
    session->encodeFrame(image, {i, 60}, MediaTime::invalid(), {},
                         [&](Status, std::uint32_t, std::shared_ptr<const SampleBuffer> sample) {
                           if (invalidated) lateOutput = true;
                           // A dropped frame's handler runs on the caller's thread.
                           if (sample) worker = ::gettid();
                         });
  }
  session->invalidate();
  invalidated = true;
  EXPECT_NE(session->encodeFrame(image, {9, 60}, MediaTime::invalid(), {},
                                 [&](Status, std::uint32_t, std::shared_ptr<const SampleBuffer>) {
                                   lateOutput = true;
                                 }),
            noErr);
  // Once the session and the thread its handlers run on are gone, no late
  // output can come any more: whatever came since invalidate returned is
  // counted.
  session.reset();
  if (worker != 0) {
    EXPECT_TRUE(testing_support::waitUntilEnded(worker)) << "the session's worker stayed";
  }
  EXPECT_FALSE(lateOutput);
}

TEST(X264Session, CanBeDroppedByItsOwnOutputHandler) {
  // The handler holds the last reference, as an embedder's handler may hold
  // whatever owns the session: the session then ends on its own worker.
  auto session = configuredSession(64, 64);
  ASSERT_NE(session, nullptr);
  auto* raw = session.get();
  std::promise<pid_t> handlerReturned;
  auto holder = std::make_shared<std::shared_ptr<CompressionSession>>(std::move(session));
  raw->encodeFrame(phoneFrame(64, 64, 0), {0, 60}, MediaTime::invalid(), {},
                   [holder, &handlerReturned](Status, std::uint32_t,
                                              std::shared_ptr<const SampleBuffer>) mutable {
                     holder->reset();  // the session is destroyed here, on its worker
                     handlerReturned.set_value(::gettid());
                   });
  holder.reset();
  auto worker = handlerReturned.get_future();
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The worker ends on its own, without using what it let go of (a
  // sanitizer would see it).
  EXPECT_TRUE(testing_support::waitUntilEnded(worker.get()));
}

// The effort's rungs on the real encoder, with an effort the test sets.
std::shared_ptr<CompressionSession> sessionAtEffort(std::shared_ptr<encoding::Effort> effort,
                                                    std::int32_t width, std::int32_t height) {
  auto session = x264::compressionSessions(
                     {.follows = true, .effort = std::move(effort), .rungTaken = nullptr})
                     ->create(width, height);
  if (session == nullptr) return nullptr;
  for (const auto& [key, value] : iphone_screen::encoderProperties())
    session->setProperty(key, value);
  session->prepareToEncodeFrames();
  return session;
}

TEST(X264Effort, AnInPlaceRungChangesTheStreamFromTheNextFrameAndTheStreamStillDecodes) {
  constexpr int width = 320, height = 240, frames = 30, changeAt = 10;
  auto fixedEffort = std::make_shared<testing_support::FakeEffort>();
  auto steppedEffort = std::make_shared<testing_support::FakeEffort>();
  auto fixed = sessionAtEffort(fixedEffort, width, height);
  auto stepped = sessionAtEffort(steppedEffort, width, height);
  ASSERT_NE(fixed, nullptr);
  ASSERT_NE(stepped, nullptr);
  std::optional<H264Decoder> decoder;
  std::shared_ptr<const FormatDescription> format;
  int differing = 0;
  for (int i = 0; i < frames; ++i) {
    // Rung 2: the deepest that x264 takes in place.
    if (i == changeAt) steppedEffort->wanted = 2;
    const auto image = phoneFrame(width, height, i);
    const auto a = encodeAndWait(*fixed, image, {i, 60});
    const auto b = encodeAndWait(*stepped, image, {i, 60});
    ASSERT_NE(a.sample, nullptr);
    ASSERT_NE(b.sample, nullptr);
    EXPECT_FALSE(stepped->wantsNewSession()) << "an in-place rung needs no new session";
    if (i == 0) {
      const auto record = iphone_screen::avcC(*b.sample->formatDescription);
      decoder.emplace(std::string(record->begin(), record->end()));
    }
    if (i == 0) format = b.sample->formatDescription;
    EXPECT_EQ(b.sample->formatDescription, format) << "one session, one configuration";
    if (i < changeAt) {
      EXPECT_EQ(bytesOf(*a.sample), bytesOf(*b.sample)) << "frame " << i << ", before the change";
    } else {
      differing += bytesOf(*a.sample) != bytesOf(*b.sample);
    }
    const auto picture = decoder->decode(bytesOf(*b.sample));
    ASSERT_TRUE(picture.has_value()) << "frame " << i << " does not decode";
    EXPECT_GE(parent::psnr(*picture, *image), 35.0) << "frame " << i;
  }
  EXPECT_EQ(differing, frames - changeAt) << "the rung took effect on the next frame";
  const auto timings = steppedEffort->timings();
  ASSERT_EQ(timings.size(), static_cast<std::size_t>(frames));
  EXPECT_EQ(timings[changeAt - 1].rung, 0u);
  EXPECT_EQ(timings[changeAt].rung, 2u);
}

// Where the machine has room the governor never leaves rung 0: the stream
// is byte for byte the one of an encoder whose effort never changes.
TEST(X264Effort, WithRoomTheStreamIsByteForByteThatOfAFixedEffort) {
  constexpr int width = 320, height = 240, frames = 150;
  auto follows = x264::compressionSessions()->create(width, height);
  auto fixed =
      x264::compressionSessions({.follows = false, .effort = nullptr, .rungTaken = nullptr})
          ->create(width, height);
  ASSERT_NE(follows, nullptr);
  ASSERT_NE(fixed, nullptr);
  for (auto* session : {follows.get(), fixed.get()}) {
    for (const auto& [key, value] : iphone_screen::encoderProperties())
      session->setProperty(key, value);
    session->prepareToEncodeFrames();
  }
  for (int i = 0; i < frames; ++i) {
    // One frame at a time, each a fraction of a 60 fps period even on a
    // slow machine: room to spare.
    const auto image = phoneFrame(width, height, i);
    const auto a = encodeAndWait(*follows, image, {i, 60});
    const auto b = encodeAndWait(*fixed, image, {i, 60});
    ASSERT_NE(a.sample, nullptr);
    ASSERT_NE(b.sample, nullptr);
    ASSERT_EQ(bytesOf(*a.sample), bytesOf(*b.sample)) << "frame " << i;
    EXPECT_FALSE(follows->wantsNewSession());
  }
  const auto recordA =
      iphone_screen::avcC(*encodeAndWait(*follows, phoneFrame(width, height, 0), {frames, 60})
                               .sample->formatDescription);
  const auto recordB = iphone_screen::avcC(
      *encodeAndWait(*fixed, phoneFrame(width, height, 0), {frames, 60}).sample->formatDescription);
  EXPECT_EQ(recordA, recordB);
}

TEST(X264Effort, ASessionOpenedOnALowerRungStatesHighProfileAndDecodes) {
  constexpr int width = 320, height = 240;
  // Rung 0 is the program's own; 3 and 4 need their own session. The
  // bottom rung drops CABAC, which Main and High profile both allow; the
  // 8x8 transform stays allowed in the parameter sets, so the profile
  // stays High.
  std::optional<std::vector<std::uint8_t>> topRecord;
  for (std::size_t rung : {0u, 3u, 4u}) {
    auto effort = std::make_shared<testing_support::FakeEffort>();
    effort->wanted = rung;
    auto session = sessionAtEffort(effort, width, height);
    ASSERT_NE(session, nullptr) << rung;
    std::optional<H264Decoder> decoder;
    for (int i = 0; i < 10; ++i) {
      const auto image = phoneFrame(width, height, i);
      const auto output = encodeAndWait(*session, image, {i, 60});
      ASSERT_NE(output.sample, nullptr) << rung;
      if (i == 0) {
        const auto record = iphone_screen::avcC(*output.sample->formatDescription);
        ASSERT_TRUE(record.has_value()) << rung;
        EXPECT_EQ((*record)[1], 100) << "rung " << rung << ": High profile";
        if (rung == 0) topRecord = record;
        if (rung == 4) {
          EXPECT_NE(*record, *topRecord) << "CAVLC, which the picture parameter set states";
        }
        decoder.emplace(std::string(record->begin(), record->end()));
        EXPECT_FALSE(markedNotSync(*output.sample)) << "a session starts with a key frame";
      }
      const auto picture = decoder->decode(bytesOf(*output.sample));
      ASSERT_TRUE(picture.has_value()) << "rung " << rung << ", frame " << i;
      EXPECT_GE(parent::psnr(*picture, *image), 35.0) << "rung " << rung << ", frame " << i;
    }
    const auto timings = effort->timings();
    ASSERT_FALSE(timings.empty());
    EXPECT_EQ(timings.back().rung, rung);
  }
}

}  // namespace
}  // namespace platform
