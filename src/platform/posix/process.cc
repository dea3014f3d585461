#include "platform/posix/process.h"

#include <unistd.h>

#include <atomic>

#include "platform/posix/exit_gate.h"
#include "platform/posix/standard_streams.h"

namespace platform::posix {
namespace {

// Every thread has its own copy: the address of a thread's copy tells it
// apart from every other thread (as gettid would, on Linux only).
thread_local const char threadMark = 0;

class PosixProcess final : public Process {
 public:
  std::shared_ptr<FileHandle> standardInput() override { return posix::standardInput(); }
  std::shared_ptr<FileHandle> standardOutput() override { return posix::standardOutput(); }
  std::shared_ptr<FileHandle> standardError() override { return posix::standardError(); }

  void claimExit() override {
    const char* const self = &threadMark;
    const char* expected = nullptr;
    if (ending_.compare_exchange_strong(expected, self) || expected == self) return;
    // Another thread is ending the process, with its own status: wait for it.
    for (;;) ::pause();
  }

  [[noreturn]] void exit(int status) override {
    claimExit();
    closeExitGate();
    ::_exit(status);
  }

 private:
  // The thread that ends the process, by its threadMark; none until one claims it.
  std::atomic<const char*> ending_{nullptr};
};

}  // namespace

std::shared_ptr<Process> process() {
  // Never destroyed: any thread may end the process while it ends.
  static const auto* const thisProcess = new std::shared_ptr<Process>(new PosixProcess);
  return *thisProcess;
}

}  // namespace platform::posix
