/*
 * Makes the reader wait in add while a bound is reached; answered and clear lower the shared
 * totals under the mutex, then wake it.
 */
#include "host/unanswered_requests.h"

#include <algorithm>
#include <chrono>

namespace iphone_screen {

UnansweredRequests unanswered;

bool UnansweredRequests::add(std::size_t pathBytes, const std::function<bool()>& givenUp) {
  platform::MutexLock lock(mutex_);
  while (count_ >= maxUnansweredRequests ||
         (count_ > 0 && pathBytes_ + pathBytes > maxUnansweredPathBytes)) {
    // givenUp runs with mutex_ held, and only after a wait that was not notified.
    if (!freed_.waitFor(mutex_, std::chrono::milliseconds(50)) && givenUp()) return false;
  }
  ++count_;
  pathBytes_ += pathBytes;
  return true;
}

void UnansweredRequests::answered(std::size_t pathBytes) {
  {
    platform::MutexLock lock(mutex_);
    if (count_ == 0) return;
    --count_;
    // Clamped so that the unsigned total cannot wrap below zero.
    pathBytes_ -= std::min(pathBytes_, pathBytes);
  }
  freed_.notifyOne();
}

void UnansweredRequests::clear() {
  {
    platform::MutexLock lock(mutex_);
    count_ = 0;
    pathBytes_ = 0;
  }
  freed_.notifyAll();
}

}  // namespace iphone_screen
