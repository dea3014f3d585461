#include "platform/process.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/exit_gate.h"

namespace platform {
namespace {

// The thread that ends the process; 0 until one claims it.
std::atomic<pid_t> ending{0};

}  // namespace

void claimExit() {
  const pid_t self = ::gettid();
  pid_t expected = 0;
  if (ending.compare_exchange_strong(expected, self) || expected == self) return;
  // Another thread is ending the process, with its own status: wait for it.
  for (;;) ::pause();
}

void exitProcess(int status) {
  claimExit();
  posix::closeExitGate();
  ::_exit(status);
}

}  // namespace platform
