#pragma once

#include <signal.h>

// A short step that the end of the process waits for: while a file has a
// name it must not keep (a new file on its way to its place), an end that
// came in between would leave that name behind.

namespace platform::posix {

// Held by one thread around the step, on the stack. While any is held,
// exitProcess and the signals that end a process by default (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT) wait for it, up to a couple of seconds, so that a
// parent's end never hangs on a stalled file system. Once the end has begun
// no new one is admitted.
// REQUIRES: the holder neither ends the process nor takes a second
// ExitGate while it holds one.
class ExitGate {
 public:
  ExitGate();
  ~ExitGate();
  ExitGate(const ExitGate&) = delete;
  ExitGate& operator=(const ExitGate&) = delete;

  // False once the process has begun to end: the step must not start.
  bool admitted() const { return admitted_; }

 private:
  bool admitted_ = false;
  bool masked_ = false;
  sigset_t savedMask_{};  // the thread's signal mask before
};

// Waits for the steps under way and admits no new one. Async-signal-safe;
// called by exitProcess and by the signal handlers the first ExitGate puts
// in place of each default.
void closeExitGate();

}  // namespace platform::posix
