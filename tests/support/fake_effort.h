#pragma once

// The process's encoder effort as a test sets it: the rung it says is the
// one the test chose, and it records what the encoding worker reported.

#include <atomic>
#include <vector>

#include "platform/encoding/effort.h"
#include "platform/mutex.h"

namespace testing_support {

class FakeEffort final : public platform::encoding::Effort {
 public:
  std::size_t rung() override { return wanted.load(); }
  void encoded(const platform::encoding::FrameTiming& timing) override {
    platform::MutexLock lock(mutex_);
    timings_.push_back(timing);
  }

  std::vector<platform::encoding::FrameTiming> timings() {
    platform::MutexLock lock(mutex_);
    return timings_;
  }

  std::atomic<std::size_t> wanted{0};

 private:
  platform::Mutex mutex_;
  std::vector<platform::encoding::FrameTiming> timings_ GUARDED_BY(mutex_);
};

}  // namespace testing_support
