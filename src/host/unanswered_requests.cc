#include "host/unanswered_requests.h"

#include <algorithm>
#include <chrono>

namespace iphone_screen {

UnansweredRequests unanswered;

bool UnansweredRequests::add(std::size_t pathBytes, const std::function<bool()>& givenUp) {
  std::unique_lock lock(mutex_);
  auto full = [&] {
    return count_ >= maxUnansweredRequests ||
           (count_ > 0 && pathBytes_ + pathBytes > maxUnansweredPathBytes);
  };
  while (full()) {
    if (freed_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout &&
        givenUp())
      return false;
  }
  ++count_;
  pathBytes_ += pathBytes;
  return true;
}

void UnansweredRequests::answered(std::size_t pathBytes) {
  {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return;
    --count_;
    pathBytes_ -= std::min(pathBytes_, pathBytes);
  }
  freed_.notify_one();
}

void UnansweredRequests::clear() {
  {
    std::lock_guard lock(mutex_);
    count_ = 0;
    pathBytes_ = 0;
  }
  freed_.notify_all();
}

}  // namespace iphone_screen
