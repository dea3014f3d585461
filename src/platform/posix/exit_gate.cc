#include "platform/posix/exit_gate.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <mutex>

namespace platform::posix {
namespace {

// Both sequentially consistent: a step counts itself in and then looks at
// `closing`, the end sets `closing` and then looks at the count, so one of
// them always sees the other.
std::atomic<int> stepsUnderWay{0};
std::atomic<bool> closing{false};

constexpr int endingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void onEndingSignal(int signal) {
  closeExitGate();
  // Only now back to the default: a second signal that came while this one
  // waited waited too. SA_NODEFER leaves the signal unblocked here, so
  // raising it ends the process as the signal would have.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

// Only a signal still at its default is taken over: one that the parent set
// to be ignored, or that the program handles, is left as it is.
void takeOverEndingSignals() {
  for (const int signal : endingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction handler {};
    handler.sa_handler = onEndingSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_NODEFER | SA_RESTART;
    ::sigaction(signal, &handler, nullptr);
  }
}

}  // namespace

ExitGate::ExitGate() {
  static std::once_flag once;
  std::call_once(once, takeOverEndingSignals);
  // The handler waits for this step, so it must not run on this thread
  // while the step is under way.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal : endingSignals) sigaddset(&blocked, signal);
  masked_ = ::pthread_sigmask(SIG_BLOCK, &blocked, &savedMask_) == 0;
  stepsUnderWay.fetch_add(1);
  admitted_ = !closing.load();
}

ExitGate::~ExitGate() {
  stepsUnderWay.fetch_sub(1);
  if (masked_) ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

void closeExitGate() {
  closing.store(true);
  // Steps are a few system calls; the limit is for a file system that stalls.
  constexpr long limitMilliseconds = 2000;
  timespec pause{0, 1'000'000};
  for (long waited = 0; stepsUnderWay.load() > 0 && waited < limitMilliseconds; ++waited)
    ::nanosleep(&pause, nullptr);
}

}  // namespace platform::posix
