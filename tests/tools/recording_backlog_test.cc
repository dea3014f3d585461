// The recorder's backlog: a writer that falls behind costs samples, dropped
// up to the next key frame that fits and counted, never a wait of the
// thread that hands them over.

#include "recorder/recording_backlog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using recorder::RecordingBacklog;
using Clock = RecordingBacklog::Clock;

// A guard against a hang, never a measure of pace.
constexpr auto guard = std::chrono::seconds(120);

// Records what it is handed, one word per call ("key 3", "delta 4",
// "session", "stop"); while held, add() waits, as a write to a stalled disk
// does; it can fail at a chosen add.
class FakeSampleWriter final : public recorder::SampleWriter {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void failAtAdd(int number) { failAt_ = number; }

  bool beginSession(Clock::time_point) override { return record("session"); }
  bool add(const parent::Session& session, const std::string& sample, bool key,
           Clock::time_point) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !held_; });
    calls_.push_back((key ? "key " : "delta ") + sample.substr(0, sample.find(' ')) +
                     (session.number == 1 ? "" : " of " + std::to_string(session.number)));
    changed_.notify_all();
    return ++adds_ != failAt_;
  }
  bool stop(Clock::time_point time) override {
    stoppedAt_ = time;
    return record("stop");
  }

  // Waits until it has been handed `count` calls; false after the guard.
  bool waitForCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, guard, [&] { return calls_.size() >= count; });
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Read once the backlog's thread is done with it.
  Clock::time_point stoppedAt() const { return stoppedAt_; }

 private:
  bool record(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<std::string> calls_;
  int adds_ = 0, failAt_ = 0;
  Clock::time_point stoppedAt_;
};

// Samples of one size, named by their number, so that each costs the bound
// the same: `sampleCost`.
const std::size_t sampleBytes = 1000;
std::string sample(int number) {
  std::string bytes = std::to_string(number) + " ";
  bytes.resize(sampleBytes, 'x');
  return bytes;
}
const std::uint64_t sampleCost = RecordingBacklog::cost(sample(0));

std::shared_ptr<const parent::Session> sessionNumbered(int number) {
  parent::Session session;
  session.number = number;
  return std::make_shared<const parent::Session>(session);
}
const auto firstSession = sessionNumbered(1);
const auto secondSession = sessionNumbered(2);

// A backlog over a fake writer with room for `samples` samples, counting the
// key frames it asks for.
struct Fixture {
  explicit Fixture(std::uint64_t samples)
      : backlog(
            writer, [this] { ++asked; }, samples * sampleCost) {}
  // Whatever a test left held, the backlog's thread must end before it goes.
  ~Fixture() { writer.release(); }
  void key(int number, const std::shared_ptr<const parent::Session>& session = firstSession) {
    backlog.add(session, sample(number), true, Clock::now());
  }
  void delta(int number, const std::shared_ptr<const parent::Session>& session = firstSession) {
    backlog.add(session, sample(number), false, Clock::now());
  }

  FakeSampleWriter writer;
  int asked = 0;  // only the test's thread adds, so only it calls askKeyFrame
  RecordingBacklog backlog;
};

TEST(RecorderBacklog, PastItsBoundItDropsUpToTheNextKeyFrameThatFitsAndCountsThem) {
  Fixture f(4);
  f.writer.hold();
  f.key(1);
  for (int number : {2, 3, 4}) f.delta(number);  // the bound, the one held in the write included
  f.delta(5);                                    // no room: dropped, a key frame asked for
  EXPECT_EQ(f.asked, 1);
  f.delta(6);  // dropped: a delta after a drop does not decode
  f.key(7);    // the key frame asked for finds no room either
  EXPECT_EQ(f.asked, 1) << "the disk has not moved: another would be dropped in turn";
  EXPECT_EQ(f.backlog.dropped(), 3);

  f.writer.release();
  ASSERT_TRUE(f.writer.waitForCalls(4));
  f.delta(8);  // room again, but no key frame came since the drop
  EXPECT_EQ(f.asked, 2) << "drained to half: the next key frame would fit";
  f.key(9);
  f.delta(10);
  f.delta(11);
  EXPECT_EQ(f.asked, 2);
  EXPECT_EQ(f.backlog.dropped(), 4);
  f.backlog.stop(Clock::now());
  ASSERT_TRUE(f.backlog.waitUntilWritten(Clock::now() + guard));
  EXPECT_EQ(f.writer.calls(), (std::vector<std::string>{"key 1", "delta 2", "delta 3", "delta 4",
                                                        "key 9", "delta 10", "delta 11", "stop"}));
  EXPECT_FALSE(f.backlog.failed());
}

TEST(RecorderBacklog, AStalledWriterNeverHoldsTheThreadThatHandsOverAndOneKeyFrameIsAsked) {
  Fixture f(8);
  f.writer.hold();
  // Ten minutes of a phone at 60 fps, a key frame every two seconds: had any
  // call waited for the writer, the test would hang here.
  const int samples = 36000;
  for (int number = 1; number <= samples; ++number)
    number % 120 == 1 ? f.key(number) : f.delta(number);
  EXPECT_EQ(f.asked, 1);
  EXPECT_EQ(f.backlog.dropped(), samples - 8);

  // Stopped, it still owes the writer its samples, which it is held from.
  const auto stoppedAt = Clock::now();
  f.backlog.stop(stoppedAt);
  EXPECT_FALSE(f.backlog.waitUntilWritten(Clock::now()));
  f.delta(samples + 1);  // after the stop: not taken, and not dropped either
  EXPECT_EQ(f.backlog.dropped(), samples - 8);

  f.writer.release();
  ASSERT_TRUE(f.backlog.waitUntilWritten(Clock::now() + guard));
  std::vector<std::string> written{"key 1"};
  for (int number = 2; number <= 8; ++number) written.push_back("delta " + std::to_string(number));
  written.push_back("stop");
  EXPECT_EQ(f.writer.calls(), written);
  EXPECT_EQ(f.writer.stoppedAt(), stoppedAt);
}

TEST(RecorderBacklog, ASessionsBeginningKeepsItsPlaceAndIsNeverDropped) {
  Fixture f(2);
  f.writer.hold();
  f.key(1);
  f.delta(2);
  f.delta(3);  // no room: dropped
  f.backlog.beginSession(Clock::now());
  f.backlog.beginSession(Clock::now());  // nothing between: the first says it all
  f.key(4, secondSession);               // no room: dropped
  f.writer.release();
  ASSERT_TRUE(f.writer.waitForCalls(3));
  f.delta(5, secondSession);  // still waiting for a key frame
  f.key(6, secondSession);
  f.backlog.stop(Clock::now());
  ASSERT_TRUE(f.backlog.waitUntilWritten(Clock::now() + guard));
  EXPECT_EQ(f.writer.calls(),
            (std::vector<std::string>{"key 1", "delta 2", "session", "key 6 of 2", "stop"}));
  EXPECT_EQ(f.backlog.dropped(), 3);
}

TEST(RecorderBacklog, AWriterThatFailedIsHandedNothingMoreAndWhatWaitedIsLetGo) {
  Fixture f(100);
  f.writer.failAtAdd(2);
  f.writer.hold();
  for (int number = 1; number <= 5; ++number) f.key(number);
  f.writer.release();
  // Written is done with: failing was the writer's last call.
  ASSERT_TRUE(f.backlog.waitUntilWritten(Clock::now() + guard));
  EXPECT_TRUE(f.backlog.failed());
  f.key(6);
  f.backlog.stop(Clock::now());
  EXPECT_EQ(f.writer.calls(), (std::vector<std::string>{"key 1", "key 2"}));
  EXPECT_EQ(f.backlog.dropped(), 0) << "a failed recording drops nothing for want of room";
}

TEST(RecorderBacklog, ASampleCostsItsBytesAndItsPlaceSoEmptySamplesAreBoundedToo) {
  EXPECT_GT(RecordingBacklog::cost(""), 0u);
  EXPECT_EQ(RecordingBacklog::cost(std::string(5000, 'x')) - RecordingBacklog::cost(""), 5000u);
  Fixture f(3);
  f.writer.hold();
  for (int i = 0; i < 1000; ++i) f.backlog.add(firstSession, "", i == 0, Clock::now());
  EXPECT_GT(f.backlog.dropped(), 0);
  f.writer.release();
}

}  // namespace
