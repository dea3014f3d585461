#pragma once

// Points the program's `output` at a pipe that a reader thread
// empties, so tests see the message stream as a parent would.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/message_stream.h"

namespace testing_support {

class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();

  // The messages written so far.
  std::vector<Message> messages();

  // Waits until at least `count` messages have been written; false on timeout.
  bool waitForMessages(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  class CountingHandle;

  int pipe_[2] = {-1, -1};
  std::shared_ptr<CountingHandle> counting_;
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string bytes_;      // guarded by mutex_
  std::size_t whole_ = 0;  // guarded by mutex_: bytes of the whole messages in bytes_
  std::size_t count_ = 0;  // guarded by mutex_: whole messages in bytes_
  std::thread reader_;
};

}  // namespace testing_support
