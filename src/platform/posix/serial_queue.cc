#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <thread>

#include "platform/mutex.h"
#include "platform/posix/linux_calls.h"
#include "platform/queue.h"
#include "platform/thread_name.h"

namespace platform {
namespace {

// Lowers the calling thread's priority for utility work: ten steps below
// the rest of the process (which starts with the nice value its parent gave
// it), at most the lowest (19), so that the work still gets a share on a
// busy machine. If that fails the work still runs, at the usual priority.
void lowerThisThreadsPriority() {
#if IPHONE_SCREEN_LINUX_CALLS
  // Linux keeps a nice value per thread, and raising it needs no privilege.
  constexpr int utilityNiceSteps = 10;
  constexpr int lowestPriority = 19;
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0)
    (void)::setpriority(PRIO_PROCESS, thread, std::min(now + utilityNiceSteps, lowestPriority));
#else
  // POSIX's nice value is the whole process's: lowering it would slow the
  // encoder too. Elsewhere utility work runs at the usual priority (macOS
  // gives its queues a quality-of-service class instead; see
  // docs/platforms.md).
#endif
}

// The tasks and the loop that runs them, shared by the queue and its thread
// so that they outlive whichever lets go last: the last reference to the
// queue may be dropped by one of its own tasks, on the queue's own thread.
class Tasks {
 public:
  void submit(std::function<void()> task) {
    {
      MutexLock lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notifyOne();
  }

  void stop() {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_.notifyOne();
  }

  // Runs tasks until stopped; tasks submitted before that still run.
  void serve() {
    for (;;) {
      std::function<void()> task;
      {
        MutexLock lock(mutex_);
        while (!stopping_ && tasks_.empty()) wake_.wait(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      // Dropped here, outside the lock: what the task held may be the
      // queue itself.
      task = nullptr;
    }
  }

 private:
  Mutex mutex_;
  CondVar wake_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
};

// The end of one task that a caller waits for.
class Completion {
 public:
  void signal() {
    MutexLock lock(mutex_);
    done_ = true;
    // Notified with the lock held: the waiter's stack frame holds this
    // object, and may be gone as soon as it sees done_ and the lock is free.
    signal_.notifyOne();
  }
  void wait() {
    MutexLock lock(mutex_);
    while (!done_) signal_.wait(mutex_);
  }

 private:
  Mutex mutex_;
  CondVar signal_;
  bool done_ GUARDED_BY(mutex_) = false;
};

class SerialQueue final : public Queue {
 public:
  SerialQueue(const std::string& label, QueueClass kind) : tasks_(std::make_shared<Tasks>()) {
    thread_ = startThread(label, [tasks = tasks_, kind] {
      if (kind == QueueClass::utility) lowerThisThreadsPriority();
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
    Completion completion;
    async([&] {
      task();
      completion.signal();
    });
    completion.wait();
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
