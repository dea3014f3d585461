#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// A serial queue: tasks run one at a time, in the order they were submitted,
// on a thread of the queue's own.
class Queue {
 public:
  virtual ~Queue() = default;

  // Runs `task` on the queue and returns once it has run.
  // REQUIRES: not called from a task of this same queue (it would wait for
  // itself).
  virtual void sync(std::function<void()> task) = 0;

  // Submits `task` and returns at once.
  virtual void async(std::function<void()> task) = 0;
};

// How urgent a queue's work is against the rest of the process's.
enum class QueueClass {
  standard,  // as any thread of the process
  utility,   // work that may wait while frames are encoded and written: it
             // runs when a core is free, and never takes one from them
};

// A new serial queue; `label` names its thread for debuggers and profilers.
std::shared_ptr<Queue> makeSerialQueue(const std::string& label,
                                       QueueClass kind = QueueClass::standard);

}  // namespace platform
