/*
 * Runs the serial queue, the claimed process exit, the main run loop and the file handles against
 * real threads, pipes and a child process. The tests order their threads with promises, atomics
 * and sync, and use timed waits where a mistake could otherwise hang them. In each pipe, end 0 is
 * read and end 1 is written. A write larger than the pipe needs its reader running first, and the
 * reader finishes only when the write end is closed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/posix/file_handle.h"
#include "platform/posix/main_run_loop.h"
#include "platform/posix/process.h"
#include "platform/queue.h"
#include "support/portable_posix.h"
#include "support/threads.h"

namespace platform {
namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInSubmissionOrder) {
  auto queue = makeSerialQueue("test");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 100; ++i) {
    queue->async([&, i] {
      // fetch_add returns the count before this task, so anything but 0 means another task is
      // still inside. The vector and the flag need no lock as long as the queue keeps its promise.
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  // Queued behind the 100 others, so its return means that all have run. Only then may this thread
  // read order, and the locals the tasks refer to may go.
  queue->sync([&] { order.push_back(100); });
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, SyncReturnsOnlyAfterItsTaskHasRun) {
  auto queue = makeSerialQueue("test");
  // The task is held until another thread has seen that sync has not
  // returned yet.
  std::promise<void> started, release;
  std::atomic<bool> returned{false}, ran{false};
  // A second thread has to look, because this one is blocked inside sync. The task waits for
  // release, so a sync that waits for it cannot have returned when the watcher reads the flag.
  std::thread watcher([&] {
    started.get_future().wait();
    EXPECT_FALSE(returned) << "sync returned while its task was running";
    release.set_value();
  });
  queue->sync([&] {
    started.set_value();
    release.get_future().wait();
    ran = true;
  });
  returned = true;
  watcher.join();
  EXPECT_TRUE(ran);
}

TEST(SerialQueue, AUtilityQueueRunsBelowTheRestOfTheProcess) {
  // On Linux the nice value belongs to a thread, so asking with a thread id gives that thread's
  // own.
  const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  // Outside the nice range of -20 to 19, so a task that never ran cannot pass for a priority.
  int standard = -100, utility = -100;
  makeSerialQueue("test")->sync(
      [&] { standard = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); });
  makeSerialQueue("test", QueueClass::utility)->sync([&] {
    utility = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  });
  EXPECT_EQ(standard, process);
  // POSIX has no priority per thread: the portable path leaves it alone
  // rather than slow the whole process.
  EXPECT_EQ(utility, testing_support::portablePosix ? process : std::min(process + 10, 19));
}

TEST(SerialQueue, CanBeDroppedByItsOwnTask) {
  auto queue = makeSerialQueue("test");
  std::promise<pid_t> ran;
  // The queue's only owner once the local pointer is reset. The task shares this holder, so it can
  // let go of the queue from inside.
  auto holder = std::make_shared<std::shared_ptr<Queue>>(queue);
  queue.reset();
  (*holder)->async([holder, &ran]() mutable {
    holder->reset();  // the last reference goes on the queue's own thread
    ran.set_value(::gettid());
  });
  holder.reset();
  auto worker = ran.get_future();
  // A queue that waited for its own thread here would never finish; the time limit turns that into
  // a failure.
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The queue's thread ends on its own, without using what it let go of (a
  // sanitizer would see it).
  EXPECT_TRUE(testing_support::waitUntilEnded(worker.get()));
}

TEST(ProcessDeathTest, TheThreadThatClaimedTheEndGivesTheStatus) {
  // Runs the child as a fresh start of the test program, not as a bare fork of a process that may
  // already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // As fail does: claim, then write the report, while another thread meets
  // the end of input and has to wait for the end that was claimed.
  auto endings = [] {
    const auto process = posix::process();
    process->claimExit();
    std::atomic<pid_t> other{0};
    std::thread([process, &other] {
      // Detached, since this exit must wait for the claimed one and never come back. If it went
      // ahead, the status would be 0 and the test would fail.
      other = ::gettid();
      process->exit(0);
    }).detach();
    while (other == 0) std::this_thread::yield();
    // Only once the other thread sleeps is it known to be waiting in exit. Otherwise the abort
    // ends the child without status 2.
    if (!testing_support::waitUntilAsleep(other)) std::abort();
    process->exit(2);
  };
  EXPECT_EXIT(endings(), testing::ExitedWithCode(2), "");
}

TEST(MainRunLoop, RunsForTheWholeDuration) {
  const auto start = std::chrono::steady_clock::now();
  posix::mainRunLoop()->runFor(std::chrono::milliseconds(50));
  // Only the lower bound is checked, as a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

class PipeTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(ends_, O_CLOEXEC), 0); }
  void TearDown() override {
    for (int end : ends_)
      if (end >= 0) ::close(end);
  }
  void closeEnd(int i) {
    ::close(ends_[i]);
    // Marks the end as closed, so TearDown does not close a number that may by then belong to
    // another file.
    ends_[i] = -1;
  }
  int ends_[2] = {-1, -1};
};

TEST_F(PipeTest, WriteDataWritesEveryBytePastAFullPipe) {
  // Far more than a pipe holds: the write completes through many short writes.
  const std::vector<std::uint8_t> bytes(4 << 20, 0x5A);
  // Must be reading before the write starts: 4 MiB do not fit into a pipe, which holds 64 KiB by
  // default on Linux, and the write would block for good.
  auto reading = std::async(std::launch::async, [&] {
    std::size_t total = 0;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(ends_[0], buffer, sizeof buffer)) > 0) total += count;
    return total;
  });
  EXPECT_TRUE(posix::fileHandle(ends_[1])->writeData(bytes));
  // Lets the reader's last read return 0; without it get() would wait forever.
  closeEnd(1);
  EXPECT_EQ(reading.get(), bytes.size());
}

TEST_F(PipeTest, WriteDataReportsALostReaderAsFailure) {
  posix::process()->standardOutput();  // ignores SIGPIPE, as the program does
  closeEnd(0);
  EXPECT_FALSE(posix::fileHandle(ends_[1])->writeData(std::vector<std::uint8_t>(10, 1)));
}

TEST_F(PipeTest, WriteGatheredWritesThePiecesInOrderPastAFullPipe) {
  using Bytes = std::vector<std::uint8_t>;
  auto filled = [](std::size_t size, std::uint8_t first) {
    Bytes bytes(size);
    // Steps of 7 wrap at 256 and repeat only every 256 bytes, so most lost or swapped stretches
    // change the result. filled(5, 1) is 1, 8, 15, 22, 29.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * 7);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    bool nonBlocking;  // the parent may hand over a pipe in non-blocking mode
  };
  // More pieces than one writev takes.
  std::vector<Bytes> many;
  // Pieces of 1 to 13 bytes. Linux takes 1,024 per call, so 3,000 need at least three calls.
  for (int i = 0; i < 3000; ++i) many.push_back(filled(1 + i % 13, static_cast<std::uint8_t>(i)));
  const Case cases[] = {
      {"a header and a payload larger than the pipe", {filled(5, 1), filled(3 << 20, 9)}, false},
      {"the same on a non-blocking pipe", {filled(5, 1), filled(3 << 20, 9)}, true},
      {"empty pieces around and between", {{}, filled(5, 2), {}, filled(70'000, 3), {}}, false},
      {"nothing at all", {{}, {}}, false},
      {"thousands of small pieces", many, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    if (c.nonBlocking) {
      // A full pipe now answers EAGAIN, and the handle has to wait and go on where it stopped. The
      // flag affects the write end alone; the reader still blocks.
      ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    }
    auto reading = std::async(std::launch::async, [read = ends[0]] {
      Bytes received;
      std::uint8_t buffer[4096];
      ssize_t count;
      while ((count = ::read(read, buffer, sizeof buffer)) > 0)
        received.insert(received.end(), buffer, buffer + count);
      return received;
    });
    // Views of the case's own bytes, which outlive the write.
    std::vector<std::span<const std::uint8_t>> pieces(c.pieces.begin(), c.pieces.end());
    Bytes expected;
    for (const auto& piece : c.pieces) expected.insert(expected.end(), piece.begin(), piece.end());
    EXPECT_TRUE(posix::fileHandle(ends[1])->writeGathered(pieces));
    ::close(ends[1]);
    EXPECT_TRUE(reading.get() == expected);
    ::close(ends[0]);
  }
}

TEST_F(PipeTest, WriteGatheredReportsALostReaderAsFailure) {
  posix::process()->standardOutput();  // ignores SIGPIPE, as the program does
  closeEnd(0);
  const std::vector<std::uint8_t> header(5, 1), payload(100, 2);
  const std::span<const std::uint8_t> pieces[] = {header, payload};
  EXPECT_FALSE(posix::fileHandle(ends_[1])->writeGathered(pieces));
}

TEST_F(PipeTest, ReadabilityHandlerSeesTheDataThenTheEnd) {
  auto handle = posix::fileHandle(ends_[0]);
  std::promise<std::string> ended;
  std::string received;
  // Two writes may arrive as one call or several, so the bytes are collected. Empty data marks the
  // end, and it may be reported only once: a second set_value would throw.
  handle->setReadabilityHandler([&](FileHandle& readable) {
    const auto bytes = readable.availableData();
    if (bytes.empty()) {
      ended.set_value(received);
      return;
    }
    received.append(bytes.begin(), bytes.end());
  });
  ASSERT_EQ(::write(ends_[1], "png a", 5), 5);
  ASSERT_EQ(::write(ends_[1], ".png\n", 5), 5);
  closeEnd(1);
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), "png a.png\n");
}

}  // namespace
}  // namespace platform
