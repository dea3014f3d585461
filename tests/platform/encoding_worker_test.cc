// The encoding worker over an encoder of the test's own, which encodes only
// when the test lets it: the drop rule, the key frame a drop never loses,
// invalidation, and the rungs of effort taken in place or by a new session.

#include "platform/encoding/encoding_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/fake_effort.h"
#include "support/threads.h"

namespace platform::encoding {
namespace {

using testing_support::FakeEffort;

// A rung is named by its index here, 0 to 3. Only the last one carries the true flag, so the tests
// expect rungs 1 and 2 to be taken in place going down, and rung 3 to need a new session.
const Ladder& ladder() {
  static const Ladder rungs({{"top", 1.00, false},
                             {"in place 1", 0.79, false},
                             {"in place 2", 0.73, false},
                             {"session 3", 0.68, true}});
  return rungs;
}

// What the encoder saw, shared with the test once the worker owns it.
struct Seen {
  Mutex mutex;
  // Signalled both when an encode call begins and when the hold is lifted. The test and the
  // worker's thread may wait on it for different reasons, so each waiter checks its own condition
  // again on waking.
  CondVar changed;
  struct Opened {
    EncoderSettings settings;
    std::size_t rung;
  };
  std::vector<Opened> opens GUARDED_BY(mutex);
  std::vector<std::size_t> rungsTaken GUARDED_BY(mutex);
  struct Encoded {
    std::int64_t frame;
    bool forceKeyFrame;
    std::size_t rungTaken;  // the last rung taken in place before it, if any
  };
  // Filled as an encode call begins, before it waits, so a held frame is already listed here.
  std::vector<Encoded> frames GUARDED_BY(mutex);
  bool holding GUARDED_BY(mutex) = false;  // encode waits while set
  // Never goes back down: a test that has already had one frame encoded must wait for 2 to catch
  // the next.
  int inEncode GUARDED_BY(mutex) = 0;      // encode calls begun

  // Holds calls that have yet to pass the wait in encode, so a test calls it before handing over
  // the frame it wants held.
  void hold() {
    MutexLock lock(mutex);
    holding = true;
  }
  void release() {
    {
      MutexLock lock(mutex);
      // Changed under the mutex, so encode cannot check the flag, miss the wake-up and then sleep
      // for good.
      holding = false;
    }
    changed.notifyAll();
  }
  // Waits until `count` encode calls have begun.
  void waitForEncode(int count) {
    MutexLock lock(mutex);
    while (inEncode < count) changed.wait(mutex);
  }
  std::vector<Encoded> encoded() {
    MutexLock lock(mutex);
    // A copy made under the lock, which the test can read while the worker goes on encoding.
    return frames;
  }
};

class HeldEncoder final : public FrameEncoder {
 public:
  explicit HeldEncoder(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}

  // The namespace is spelled out because the bare name would find this member again and recurse
  // without end.
  const Ladder& ladder() const override { return encoding::ladder(); }
  bool open(const EncoderSettings& settings, std::size_t rung) override {
    MutexLock lock(seen_->mutex);
    // One entry per open, so a session that opens its encoder again shows as a second entry.
    seen_->opens.push_back({settings, rung});
    return true;
  }
  void takeRung(std::size_t rung) override {
    MutexLock lock(seen_->mutex);
    seen_->rungsTaken.push_back(rung);
  }
  Encoded encode(const ImageBuffer&, MediaTime time, bool forceKeyFrame) override {
    {
      MutexLock lock(seen_->mutex);
      ++seen_->inEncode;
      // The rung recorded is the last one given to takeRung, or 0 if there was none. The rung
      // passed to open does not show here.
      seen_->frames.push_back(
          {time.value, forceKeyFrame, seen_->rungsTaken.empty() ? 0 : seen_->rungsTaken.back()});
      // Wakes waitForEncode before this call settles down to wait. The wait lets go of the mutex,
      // which is what allows release to clear the flag.
      seen_->changed.notifyAll();
      while (seen_->holding) seen_->changed.wait(seen_->mutex);
    }
    auto sample = std::make_shared<SampleBuffer>();
    sample->presentationTime = time;
    return {noErr, encodeInfoNone, std::move(sample)};
  }

 private:
  // Shared with the test, so the record can still be read after the worker and its encoder are
  // gone.
  std::shared_ptr<Seen> seen_;
};

struct Call {
  Status status;
  std::uint32_t flags;
  bool sample;
};

// The calls of each frame's handler, by frame.
class Calls {
 public:
  // The handler keeps a bare pointer to this object, so the object must outlive any session that
  // may still call it.
  OutputHandler of(std::int64_t frame) {
    return [this, frame](Status status, std::uint32_t flags,
                         std::shared_ptr<const SampleBuffer> sample) {
      MutexLock lock(mutex_);
      calls_[frame].push_back({status, flags, sample != nullptr});
      changed_.notifyAll();
    };
  }
  std::vector<Call> to(std::int64_t frame) {
    MutexLock lock(mutex_);
    // Asking about a frame that has had no call adds an empty entry for it, which adds nothing to
    // total().
    return calls_[frame];
  }
  void waitFor(std::int64_t frame) {
    MutexLock lock(mutex_);
    while (calls_[frame].empty()) changed_.wait(mutex_);
  }
  std::size_t total() {
    MutexLock lock(mutex_);
    std::size_t count = 0;
    for (const auto& [frame, calls] : calls_) count += calls.size();
    return count;
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  std::map<std::int64_t, std::vector<Call>> calls_ GUARDED_BY(mutex_);
};

const auto image = std::make_shared<const ImageBuffer>(64, 64);

struct Worker {
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<FakeEffort> effort = std::make_shared<FakeEffort>();
  Calls calls;
  // Declared last so that it is destroyed first: handlers that run while the session ends still
  // find `calls` alive.
  std::shared_ptr<EncodingWorker> session;

  // With `adapts` false the worker gets no effort, but the fixture keeps its own, so a test can
  // change it and check that nothing was reported to it.
  explicit Worker(bool adapts = true) {
    session = EncodingWorker::start(std::make_unique<HeldEncoder>(seen), 64, 64,
                                    {.effort = adapts ? effort : nullptr, .rungTaken = nullptr});
  }
  Status encode(std::int64_t frame, bool forceKeyFrame = false) {
    // The frame number is the time's value in sixtieths of a second. The encoder reads it back
    // from there, which is how a recorded frame is matched to the one sent.
    return session->encodeFrame(image, {frame, 60}, MediaTime::invalid(),
                                {.forceKeyFrame = forceKeyFrame}, calls.of(frame));
  }
  // Frame `frame`, encoded, and its handler called.
  void encodeAndWait(std::int64_t frame) {
    // A refused frame ends the helper here. Its handler would never run, and the wait below would
    // not return.
    ASSERT_EQ(encode(frame), noErr);
    calls.waitFor(frame);
  }
};

TEST(EncodingWorker, TheNewestFrameWaitsAndTheOneItReplacesIsDroppedAtOnce) {
  Worker worker;
  ASSERT_NE(worker.session, nullptr);
  worker.seen->hold();
  ASSERT_EQ(worker.encode(1), noErr);
  // Without this wait frame 1 might still be in the slot, and frame 2 would replace it instead of
  // waiting behind it.
  worker.seen->waitForEncode(1);  // frame 1 is being encoded
  ASSERT_EQ(worker.encode(2), noErr);
  EXPECT_TRUE(worker.calls.to(2).empty()) << "frame 2 waits";
  ASSERT_EQ(worker.encode(3), noErr);
  // Frame 2's handler ran inside encodeFrame for frame 3, on this thread.
  const auto dropped = worker.calls.to(2);
  ASSERT_EQ(dropped.size(), 1u);
  // A drop is not an error: the status is noErr, and only the flag and the absent sample tell it
  // from an encoded frame.
  EXPECT_EQ(dropped[0].status, noErr);
  EXPECT_EQ(dropped[0].flags, std::uint32_t{encodeInfoFrameDropped});
  EXPECT_FALSE(dropped[0].sample);
  worker.seen->release();
  worker.calls.waitFor(3);
  ASSERT_EQ(worker.calls.to(3).size(), 1u);
  EXPECT_TRUE(worker.calls.to(3)[0].sample);
  const auto encoded = worker.seen->encoded();
  ASSERT_EQ(encoded.size(), 2u);
  EXPECT_EQ(encoded[0].frame, 1);
  EXPECT_EQ(encoded[1].frame, 3) << "the newest frame, not the one that waited first";
  EXPECT_EQ(worker.calls.to(1).size(), 1u) << "one call per frame";
}

TEST(EncodingWorker, AKeyFrameAskedOfADroppedFrameIsAskedOfTheFrameThatTakesItsPlace) {
  Worker worker;
  worker.seen->hold();
  worker.encode(1);
  worker.seen->waitForEncode(1);
  worker.encode(2, true);  // asked to be a key frame, then replaced twice
  worker.encode(3);
  worker.encode(4);
  worker.seen->release();
  worker.calls.waitFor(4);
  // Sent once frame 4 is done, so it replaces nothing and has no request to inherit.
  worker.encodeAndWait(5);
  const auto encoded = worker.seen->encoded();
  ASSERT_EQ(encoded.size(), 3u);
  EXPECT_EQ(encoded[1].frame, 4);
  EXPECT_TRUE(encoded[1].forceKeyFrame);
  EXPECT_FALSE(encoded[2].forceKeyFrame) << "asked once";
}

TEST(EncodingWorker, NothingIsDeliveredAfterInvalidateReturns) {
  Worker worker;
  worker.seen->hold();
  worker.encode(1);
  worker.seen->waitForEncode(1);
  worker.encode(2);  // waits, and will never be encoded
  std::atomic<bool> returned{false};
  std::thread invalidating([&] {
    worker.session->invalidate();
    returned = true;
  });
  // Once the session refuses frames it is invalidated, and its invalidate
  // waits for frame 1, which is still being encoded.
  while (worker.encode(100) == noErr) std::this_thread::yield();
  EXPECT_FALSE(returned) << "invalidate waits for the frame being encoded";
  worker.seen->release();
  invalidating.join();
  const std::size_t calls = worker.calls.total();
  EXPECT_EQ(worker.calls.to(1).size(), 1u) << "the frame being encoded finished, and was delivered";
  // Either of two things may drop frame 2: a frame 100 accepted before the session was
  // invalidated, or the invalidation itself. The test accepts a drop that is reported or one that
  // is silent.
  EXPECT_TRUE(worker.calls.to(2).empty() ||
              worker.calls.to(2)[0].flags == std::uint32_t{encodeInfoFrameDropped})
      << "the waiting frame was dropped, never encoded";
  EXPECT_NE(worker.encode(101), noErr);
  EXPECT_TRUE(worker.calls.to(101).empty()) << "a refused frame's handler is not called";
  worker.session.reset();
  EXPECT_EQ(worker.calls.total(), calls) << "nothing came after invalidate returned";
  // Frame 1 alone: none of the frames 100 that were accepted while the loop ran reached the
  // encoder either.
  EXPECT_EQ(worker.seen->encoded().size(), 1u);
}

TEST(EncodingWorker, TakesInPlaceTheRungsItCanAndAsksForANewSessionForTheOthers) {
  Worker worker;
  worker.encodeAndWait(1);
  EXPECT_FALSE(worker.session->wantsNewSession());

  // Two rungs down in one step: rung 2 is taken directly, without stopping at rung 1.
  worker.effort->wanted = 2;  // in place, from the next frame
  EXPECT_FALSE(worker.session->wantsNewSession());
  worker.encodeAndWait(2);
  worker.effort->wanted = 1;  // above: a new session
  EXPECT_TRUE(worker.session->wantsNewSession());
  worker.encodeAndWait(3);
  worker.effort->wanted = 3;  // past a rung that needs a session
  EXPECT_TRUE(worker.session->wantsNewSession());
  worker.encodeAndWait(4);
  // The effort wants the rung the session is already at, so the wish for a new session goes away
  // without one being made.
  worker.effort->wanted = 2;
  EXPECT_FALSE(worker.session->wantsNewSession());

  const auto encoded = worker.seen->encoded();
  ASSERT_EQ(encoded.size(), 4u);
  EXPECT_EQ(encoded[0].rungTaken, 0u);
  EXPECT_EQ(encoded[1].rungTaken, 2u) << "taken before frame 2";
  EXPECT_EQ(encoded[2].rungTaken, 2u) << "rung 1 is not taken in place";
  EXPECT_EQ(encoded[3].rungTaken, 2u) << "nor is rung 3";
  // Every frame reported at the rung it was encoded at.
  const auto timings = worker.effort->timings();
  ASSERT_EQ(timings.size(), 4u);
  EXPECT_EQ(timings[0].rung, 0u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(timings[i].rung, 2u) << i;
}

TEST(EncodingWorker, ANewSessionOpensAtTheEffortsRung) {
  auto seen = std::make_shared<Seen>();
  auto effort = std::make_shared<FakeEffort>();
  // Set before start, because the rung is chosen when the encoder is opened.
  effort->wanted = 3;
  auto session = EncodingWorker::start(std::make_unique<HeldEncoder>(seen), 64, 64,
                                       {.effort = effort, .rungTaken = nullptr});
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->wantsNewSession());
  // Declared after the session, so the mutex is free again before the session is destroyed.
  MutexLock lock(seen->mutex);
  ASSERT_EQ(seen->opens.size(), 1u);
  EXPECT_EQ(seen->opens[0].rung, 3u);
}

TEST(EncodingWorker, ReportsEachFrameEncodedWithTheFramesDroppedBeforeIt) {
  Worker worker;
  worker.encodeAndWait(1);
  worker.seen->hold();
  worker.encode(2);
  // The count includes frame 1, so 2 means that frame 2 is now held in encode.
  worker.seen->waitForEncode(2);
  worker.encode(3);
  worker.encode(4);
  worker.encode(5);  // 3 and 4 dropped
  worker.seen->release();
  worker.calls.waitFor(5);
  worker.encodeAndWait(6);
  const auto timings = worker.effort->timings();
  ASSERT_EQ(timings.size(), 4u);
  // The frames encoded are 1, 2, 5 and 6. Frames 3 and 4 were replaced while 2 was held, so the 2
  // belongs to frame 5, and the count starts again from 0 for frame 6.
  const std::uint64_t replaced[] = {0, 0, 2, 0};
  for (std::size_t i = 0; i < timings.size(); ++i) {
    // Counts encoded frames from 0 and skips dropped ones: frame 5 is number 2.
    EXPECT_EQ(timings[i].sessionFrame, i);
    EXPECT_EQ(timings[i].replaced, replaced[i]) << i;
    EXPECT_LE(timings[i].arrived, timings[i].started) << i;
    EXPECT_LE(timings[i].started, timings[i].finished) << i;
    // Frame 5 is stamped 3/60 s after frame 2, yet its period is still 1/60 s: drops do not
    // stretch it.
    EXPECT_EQ(timings[i].period,
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60)));
  }
}

TEST(EncodingWorker, WithoutRealTimeItKeepsTheTopRungAndReportsNothing) {
  Worker worker;
  worker.effort->wanted = 2;
  ASSERT_EQ(worker.session->setProperty(CompressionProperty::realTime, false), noErr);
  ASSERT_EQ(worker.session->prepareToEncodeFrames(), noErr);
  EXPECT_FALSE(worker.session->wantsNewSession());
  worker.encodeAndWait(1);
  worker.effort->wanted = 0;
  EXPECT_FALSE(worker.session->wantsNewSession());
  EXPECT_TRUE(worker.effort->timings().empty());
  MutexLock lock(worker.seen->mutex);
  ASSERT_EQ(worker.seen->opens.size(), 2u) << "opened, then opened again for the new settings";
  EXPECT_FALSE(worker.seen->opens[1].settings.realTime);
  // The effort wanted rung 2 when the encoder was opened again, and is not followed.
  EXPECT_EQ(worker.seen->opens[1].rung, 0u);
  EXPECT_TRUE(worker.seen->rungsTaken.empty());
}

TEST(EncodingWorker, WithoutAnEffortItNeverAsksForANewSession) {
  Worker worker(false);
  worker.encodeAndWait(1);
  // Changes only the fixture's own effort, which this worker was never given.
  worker.effort->wanted = 2;
  EXPECT_FALSE(worker.session->wantsNewSession());
  worker.encodeAndWait(2);
  EXPECT_TRUE(worker.effort->timings().empty());
  MutexLock lock(worker.seen->mutex);
  EXPECT_TRUE(worker.seen->rungsTaken.empty());
}

}  // namespace
}  // namespace platform::encoding
