// How the posix backend sees the other end of standard input go away before
// anything reads it: a pipe whose writers have all closed it, a socket (as
// some parents' runtimes hand over) shut down by its peer. Linux also sees a
// socket whose peer only shut down its writing; POSIX, and so the portable
// path a macOS build takes, does not.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "platform/posix/file_handle.h"
#include "support/portable_posix.h"
#include "support/temporary_directory.h"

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

TEST(Hangup, TheHandlerIsCalledOnceThePipeHangsUpAndLeavesItsBytesForTheReader) {
  Ends ends;
  makePipe(ends);
  auto handle = posix::fileHandle(ends.read);
  std::promise<void> called;
  handle->setHangupHandler([&] { called.set_value(); });
  ASSERT_EQ(::write(ends.write, "png a\n", 6), 6);
  ends.closeWrite();
  auto call = called.get_future();
  ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto bytes = handle->availableData();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "png a\n");
}

}  // namespace
}  // namespace platform
