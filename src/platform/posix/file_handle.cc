#include "platform/posix/file_handle.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/mutex.h"
#include "platform/posix/io_vectors.h"
#include "platform/posix/linux_calls.h"
#include "platform/thread_name.h"

namespace platform::posix {
namespace {

constexpr std::size_t readChunk = 64 * 1024;

// Waits until `descriptor` is ready for `events` (or has hung up or failed,
// which the next read or write then reports). A descriptor in non-blocking
// mode answers EAGAIN where a blocking one would wait: the parent chose the
// mode, and waiting here gives the blocking behaviour whatever it chose.
void waitFor(int descriptor, short events) {
  pollfd watched{descriptor, events, 0};
  while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
  }
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A pipe reports POLLHUP once every writer has closed it, and a socket (as
// some parents' runtimes hand over in place of a pipe) once both sides are
// shut down. Linux also reports POLLRDHUP once the other side has shut down
// its writing, and reports both whatever was asked for: asked for nothing
// else, bytes waiting for the reader wake no one.
//
// macOS's poll watches a descriptor only for what it is asked (asked for
// nothing, it never reports a hang-up), and a wake-up it was not asked for
// makes it miss the next one. So the portable path asks for POLLIN, and a
// readable descriptor is told apart from a hung-up one afterwards
// (hungUpAfter).
#if IPHONE_SCREEN_LINUX_CALLS
constexpr short watchedEvents = POLLRDHUP;
constexpr short hungUpEvents = POLLHUP | POLLRDHUP;
#else
constexpr short watchedEvents = POLLIN;
constexpr short hungUpEvents = POLLHUP;
#endif

// How long the portable hang-up watch waits before it looks again at input
// that has bytes waiting for the reader: polled for again at once, they
// would wake it at once, again and again.
constexpr int lookAgainMilliseconds = 100;

// Whether the other end of `descriptor` has gone, from what a poll for
// watchedEvents gave back.
bool hungUpAfter(int descriptor, short revents) {
  if ((revents & hungUpEvents) != 0) return true;
#if !IPHONE_SCREEN_LINUX_CALLS
  // POSIX has no event for a socket whose peer only shut down its writing:
  // with nothing left to read, a peek finds its end. (A pipe is no socket,
  // and reports its end as POLLHUP.)
  if ((revents & POLLIN) != 0) {
    char byte;
    return ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
#else
  (void)descriptor;
#endif
  return false;
}

// A pipe closed on exec, like every descriptor of the process's own. POSIX
// takes two calls for it; Linux's pipe2 takes one, which matters only to a
// process that starts programs, and this one starts none.
bool makePipe(int ends[2]) {
  if (::pipe(ends) != 0) return false;
  if (::fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0)
    return true;
  ::close(ends[0]);
  ::close(ends[1]);
  return false;
}

class DescriptorHandle final : public FileHandle,
                               public std::enable_shared_from_this<DescriptorHandle> {
 public:
  DescriptorHandle(int descriptor, const std::string& name)
      : descriptor_(descriptor), readerName_(name + "-reader"), hangupName_(name + "-hangup") {}

  bool writeData(std::span<const std::uint8_t> bytes) override {
    const std::span<const std::uint8_t> pieces[] = {bytes};
    return writeGathered(pieces);
  }

  // One writev for all the pieces while the stream takes them whole; a
  // short write goes on from the first byte not yet written.
  bool writeGathered(std::span<const std::span<const std::uint8_t>> pieces) override {
    std::vector<iovec> left;
    left.reserve(pieces.size());
    for (const auto piece : pieces)
      if (!piece.empty()) left.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
    std::span<iovec> pending(left);
    while (!pending.empty()) {
      const int count = static_cast<int>(std::min<std::size_t>(pending.size(), IOV_MAX));
      ssize_t written = ::writev(descriptor_, pending.data(), count);
      if (written < 0) {
        if (errno == EINTR) continue;
        if (wouldBlock(errno)) {
          waitFor(descriptor_, POLLOUT);
          continue;
        }
        return false;
      }
      consume(pending, static_cast<std::size_t>(written));
    }
    return true;
  }

  std::vector<std::uint8_t> availableData() override {
    std::vector<std::uint8_t> bytes(readChunk);
    for (;;) {
      ssize_t count = ::read(descriptor_, bytes.data(), bytes.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && wouldBlock(errno)) {
        waitFor(descriptor_, POLLIN);
        continue;
      }
      if (count <= 0) {
        ended_ = true;
        return {};
      }
      bytes.resize(static_cast<std::size_t>(count));
      return bytes;
    }
  }

  bool hungUp() override {
    pollfd watched{descriptor_, watchedEvents, 0};
    int ready;
    while ((ready = ::poll(&watched, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready > 0 && hungUpAfter(descriptor_, watched.revents);
  }

  void setHangupHandler(std::function<void()> handler) override {
    {
      MutexLock lock(mutex_);
      if (reading_) return;
    }
    int wake[2];
    if (!makePipe(wake)) return;
    {
      MutexLock lock(mutex_);
      wakeWatcher_ = wake[1];
    }
    startThread(hangupName_, [self = shared_from_this(), handler = std::move(handler),
                              stop = wake[0]] {
      pollfd watched[2] = {{self->descriptor_, watchedEvents, 0}, {stop, POLLIN, 0}};
      for (;;) {
        if (::poll(watched, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (watched[1].revents != 0) break;  // the reader took over
        if ((watched[0].revents & POLLERR) != 0 ||
            hungUpAfter(self->descriptor_, watched[0].revents)) {
          // Once the reader is there, the end of input is its to find.
          if (!self->isReading()) handler();
          break;
        }
        if ((watched[0].revents & POLLNVAL) != 0) break;
        if ((watched[0].revents & POLLIN) != 0) {
          // Bytes for the reader: looked at again a little later, or not at
          // all once the reader takes over.
          pollfd stopping{stop, POLLIN, 0};
          while (::poll(&stopping, 1, lookAgainMilliseconds) < 0 && errno == EINTR) {
          }
        }
      }
      ::close(stop);
    }).detach();
  }

  void setReadabilityHandler(ReadabilityHandler handler) override {
    {
      MutexLock lock(mutex_);
      reading_ = true;
      if (wakeWatcher_ >= 0) {
        // Closing the write end wakes the hang-up watcher, which then ends.
        ::close(wakeWatcher_);
        wakeWatcher_ = -1;
      }
    }
    // The watcher holds the handle, so the handle lives as long as the
    // handler may be called. It ends after the call that met the end.
    startThread(readerName_, [self = shared_from_this(), handler = std::move(handler)] {
      while (!self->ended_) {
        pollfd watched{self->descriptor_, POLLIN, 0};
        if (::poll(&watched, 1, -1) < 0 && errno != EINTR) return;
        if (watched.revents == 0) continue;
        handler(*self);
      }
    }).detach();
  }

 private:
  bool isReading() {
    MutexLock lock(mutex_);
    return reading_;
  }

  const int descriptor_;
  const std::string readerName_, hangupName_;
  // Set by availableData() on the watcher's thread when it meets the end.
  std::atomic<bool> ended_{false};

  Mutex mutex_;
  bool reading_ GUARDED_BY(mutex_) = false;  // a readability handler is installed
  int wakeWatcher_ GUARDED_BY(mutex_) = -1;  // closed to stop the hang-up watcher
};

}  // namespace

std::shared_ptr<FileHandle> fileHandle(int descriptor, const std::string& name) {
  return std::make_shared<DescriptorHandle>(descriptor, name);
}

}  // namespace platform::posix
