// How the posix backend sees the other end of standard input go away before
// anything reads it: a pipe whose writers have all closed it, a socket (as
// some parents' runtimes hand over) closed or shut down by its peer. Only
// Linux sees a socket whose peer shut down its writing after bytes that are
// still unread; the portable path a macOS build takes finds that end once
// the bytes are read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "platform/posix/file_handle.h"
#include "support/portable_posix.h"
#include "support/temporary_directory.h"
#include "support/threads.h"

namespace platform {
namespace {

using testing_support::portablePosix;

// The two ends of a pipe or a socket pair, closed when the test ends.
struct Ends {
  int read = -1, write = -1;
  Ends() = default;
  Ends(const Ends&) = delete;
  Ends& operator=(const Ends&) = delete;
  ~Ends() {
    for (int end : {read, write})
      if (end >= 0) ::close(end);
  }
  void closeWrite() {
    ::close(write);
    write = -1;
  }
};

void makePipe(Ends& ends) {
  int pair[2];
  ASSERT_EQ(::pipe(pair), 0);
  ends.read = pair[0];
  ends.write = pair[1];
}

void makeSockets(Ends& ends) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ends.read = pair[0];
  ends.write = pair[1];
}

// The ids of this process's threads.
std::set<pid_t> threads() {
  std::set<pid_t> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
  return ids;
}

// A thread of this process that is not among `before`; 0 if none comes
// within a generous guard.
pid_t newThread(const std::set<pid_t>& before) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    for (const pid_t id : threads())
      if (!before.contains(id)) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

TEST(Hangup, IsSeenOnlyOnceTheOtherEndHasGone) {
  struct Case {
    const char* what;
    std::function<void(Ends&)> make;  // fills the ends, then does what the other side does
    bool hungUp;
  };
  const Case cases[] = {
      {"a pipe still open", [](Ends& ends) { makePipe(ends); }, false},
      {"a pipe with bytes waiting",
       [](Ends& ends) {
         makePipe(ends);
         ASSERT_EQ(::write(ends.write, "png a\n", 6), 6);
       },
       false},
      {"a pipe whose writer closed it",
       [](Ends& ends) {
         makePipe(ends);
         ends.closeWrite();
       },
       true},
      {"a pipe whose writer closed it after writing",
       [](Ends& ends) {
         makePipe(ends);
         ASSERT_EQ(::write(ends.write, "png a\n", 6), 6);
         ends.closeWrite();
       },
       true},
      {"a socket still open", [](Ends& ends) { makeSockets(ends); }, false},
      {"a socket whose peer closed it",
       [](Ends& ends) {
         makeSockets(ends);
         ends.closeWrite();
       },
       true},
      {"a socket whose peer shut down its writing",
       [](Ends& ends) {
         makeSockets(ends);
         ASSERT_EQ(::shutdown(ends.write, SHUT_WR), 0);
       },
       true},
      {"a socket with bytes waiting",
       [](Ends& ends) {
         makeSockets(ends);
         ASSERT_EQ(::write(ends.write, "png a\n", 6), 6);
       },
       false},
      {"a socket whose peer shut down its writing after writing",
       [](Ends& ends) {
         makeSockets(ends);
         ASSERT_EQ(::write(ends.write, "png a\n", 6), 6);
         ASSERT_EQ(::shutdown(ends.write, SHUT_WR), 0);
       },
       !portablePosix},
  };
  for (const auto& c : cases) {
    Ends ends;
    c.make(ends);
    EXPECT_EQ(posix::fileHandle(ends.read)->hungUp(), c.hungUp) << c.what;
  }

  // A file cannot hang up.
  testing_support::TemporaryDirectory folder("hangup");
  const int file = ::open((folder.path() / "input").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  EXPECT_FALSE(posix::fileHandle(file)->hungUp());
  ::close(file);
}

TEST(Hangup, TheHandlerIsCalledOnceTheOtherEndHasGoneAndLeavesItsBytesForTheReader) {
  struct Case {
    const char* what;
    std::function<void(Ends&)> make;
    std::string before, after;  // written before the watch starts, and after
    std::function<void(Ends&)> leave;
  };
  const auto closeWrite = [](Ends& ends) { ends.closeWrite(); };
  const auto shutDown = [](Ends& ends) { ASSERT_EQ(::shutdown(ends.write, SHUT_WR), 0); };
  const auto send = [](Ends& ends, const std::string& bytes) {
    if (bytes.empty()) return;
    ASSERT_EQ(::write(ends.write, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  };
  const Case cases[] = {
      {"a pipe closed after writing", makePipe, "", "png a\n", closeWrite},
      // The watch meets bytes that are not an end first, and must go on
      // watching.
      {"a pipe with bytes waiting, closed later", makePipe, "png a\n", "", closeWrite},
      {"a socket closed after writing", makeSockets, "", "png a\n", closeWrite},
      {"a socket whose peer shut down its writing", makeSockets, "", "", shutDown},
  };
  for (const auto& c : cases) {
    Ends ends;
    c.make(ends);
    auto handle = posix::fileHandle(ends.read);
    send(ends, c.before);
    std::promise<void> called;
    const auto before = threads();
    handle->setHangupHandler([&] { called.set_value(); });
    // The other end acts once the watch is in place and asleep.
    const pid_t watcher = newThread(before);
    ASSERT_NE(watcher, 0) << c.what;
    ASSERT_TRUE(testing_support::waitUntilAsleep(watcher)) << c.what;
    send(ends, c.after);
    c.leave(ends);
    auto call = called.get_future();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
    const auto bytes = handle->availableData();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.before + c.after) << c.what;
  }
}

}  // namespace
}  // namespace platform
