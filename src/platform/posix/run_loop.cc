#include "platform/run_loop.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {
namespace {

// Work delivered to the main thread, waiting for the loop to run it.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable delivered;
  std::deque<std::function<void()>> work;  // guarded by mutex
};

MainLoop& mainLoop() {
  // Never destroyed: work may be delivered by other threads while the process ends.
  static auto* loop = new MainLoop;
  return *loop;
}

// Runs delivered work until `deadline`; with no deadline, for ever.
void serve(const std::chrono::steady_clock::time_point* deadline) {
  MainLoop& loop = mainLoop();
  std::unique_lock lock(loop.mutex);
  for (;;) {
    auto ready = [&] { return !loop.work.empty(); };
    // A steady flow of work must not keep a timed run from returning.
    if (deadline != nullptr && std::chrono::steady_clock::now() >= *deadline) return;
    if (deadline == nullptr) {
      loop.delivered.wait(lock, ready);
    } else if (!loop.delivered.wait_until(lock, *deadline, ready)) {
      return;
    }
    auto next = std::move(loop.work.front());
    loop.work.pop_front();
    lock.unlock();
    next();
    lock.lock();
  }
}

}  // namespace

void runMainRunLoopUntil(std::chrono::steady_clock::time_point deadline) { serve(&deadline); }

void runMainRunLoopForever() {
  serve(nullptr);
  __builtin_unreachable();
}

void performOnMainThread(std::function<void()> work) {
  MainLoop& loop = mainLoop();
  {
    std::lock_guard lock(loop.mutex);
    loop.work.push_back(std::move(work));
  }
  loop.delivered.notify_one();
}

}  // namespace platform
