#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/queue.h"

namespace platform {
namespace {

// Ten steps below the rest of the process (which starts with the nice value
// its parent gave it), at most the lowest (19): the work still gets a share
// on a busy machine.
constexpr int utilityNiceSteps = 10;
constexpr int lowestPriority = 19;

// The tasks and the loop that runs them, shared by the queue and its thread
// so that they outlive whichever lets go last: the last reference to the
// queue may be dropped by one of its own tasks, on the queue's own thread.
class Tasks {
 public:
  void submit(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
  }

  // Runs tasks until stopped; tasks submitted before that still run.
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      // Dropped here, outside the lock: what the task held may be the
      // queue itself.
      task = nullptr;
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
};

class SerialQueue final : public Queue {
 public:
  SerialQueue(const std::string& label, QueueClass kind) : tasks_(std::make_shared<Tasks>()) {
    thread_ = std::thread([tasks = tasks_, name = label.substr(0, 15), kind] {
      ::pthread_setname_np(::pthread_self(), name.c_str());
      // Linux keeps a nice value per thread. Raising it needs no privilege;
      // if it fails the work still runs, only at the usual priority.
      if (kind == QueueClass::utility) {
        const auto thread = static_cast<id_t>(::gettid());
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, thread);
        if (errno == 0)
          (void)::setpriority(PRIO_PROCESS, thread,
                              std::min(now + utilityNiceSteps, lowestPriority));
      }
      tasks->serve();
    });
  }

  ~SerialQueue() override {
    tasks_->stop();
    // Dropped by one of the queue's own tasks: the thread cannot wait for
    // itself. It holds the tasks and ends once the rest of them have run.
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
    // The task may drop the queue, and its thread the tasks, before submit
    // has returned from waking that thread: the tasks live until it has.
    const auto tasks = tasks_;
    tasks->submit(std::move(task));
  }

 private:
  const std::shared_ptr<Tasks> tasks_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Queue> makeSerialQueue(const std::string& label, QueueClass kind) {
  return std::make_shared<SerialQueue>(label, kind);
}

}  // namespace platform
