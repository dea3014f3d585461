#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/queue.h"

namespace platform {
namespace {

class SerialQueue final : public Queue {
 public:
  explicit SerialQueue(const std::string& label) {
    thread_ = std::thread([this, name = label.substr(0, 15)] {
      ::pthread_setname_np(::pthread_self(), name.c_str());
      serve();
    });
  }

  ~SerialQueue() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    // The last reference can be dropped by one of the queue's own tasks.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void sync(std::function<void()> task) override {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
      task();
      std::lock_guard lock(doneMutex);
      done = true;
      doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
  }

  void async(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  // Runs tasks until the queue is dropped; tasks submitted before that still run.
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Queue> makeSerialQueue(const std::string& label) {
  return std::make_shared<SerialQueue>(label);
}

}  // namespace platform
