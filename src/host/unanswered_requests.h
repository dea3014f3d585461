#pragma once

#include <cstddef>
#include <functional>

#include "host/protocol_limits.h"
#include "platform/mutex.h"

namespace iphone_screen {

// How many screenshot requests, and how many bytes of their paths, may be
// read and not yet answered. A request holds its path (up to a whole line,
// 1 MiB) until it is answered, so the bounds keep memory bounded whatever
// the parent sends: once one is reached, the command reader stops reading,
// and the parent's pipe fills and holds the parent back. Nothing is dropped;
// every request is still answered once. The count is far above what a
// parent asks for at once, so that only a flood ever waits.
inline constexpr std::size_t maxUnansweredRequests = protocol::programUnansweredRequests;
inline constexpr std::size_t maxUnansweredPathBytes = protocol::programUnansweredPathBytes;

// Screenshot requests that the command reader has passed on and that have
// not been answered yet, from the reader's thread to whichever thread
// answers them.
class UnansweredRequests {
 public:
  // Counts one more request, whose path has `pathBytes` bytes, first
  // waiting while either bound would be passed (a single path larger than
  // the byte bound waits until nothing else is unanswered). Gives false,
  // counting nothing, as soon as `givenUp()` says that waiting is pointless
  // (the parent has gone); it is asked every few tens of milliseconds while
  // the wait lasts.
  bool add(std::size_t pathBytes, const std::function<bool()>& givenUp);

  // The request whose path has `pathBytes` bytes has been answered. An
  // answer to a request that was never counted (a test's direct call)
  // gives back nothing that was not taken.
  void answered(std::size_t pathBytes);

  // Forgets every request counted: for a fresh start in tests.
  void clear();

 private:
  platform::Mutex mutex_;
  platform::CondVar freed_;
  std::size_t count_ GUARDED_BY(mutex_) = 0;
  std::size_t pathBytes_ GUARDED_BY(mutex_) = 0;
};

// The one count of the process.
extern UnansweredRequests unanswered;

}  // namespace iphone_screen
