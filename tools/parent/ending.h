#pragma once

// How a screen ended, as every parent tells it: a reason a parent can act on
// without reading the program's English, or none for a clean end.

#include <optional>
#include <string>

#include "parent/report.h"

namespace parent {

// Why the parent killed the program, if it did.
enum class Kill {
  none,
  closeTimeout,  // its input was closed and it did not end in time
  brokenStream,  // it sent a length no program sends
  closedOutput,  // it closed its standard output and did not exit in time
};

// How the program ended, as its parent saw it.
struct ProgramExit {
  bool started = true;       // false when it could not be started at all
  int status = -1;           // its exit status, -1 when a signal ended it
  int signal = 0;            // the signal that ended it, if any
  bool inputClosed = false;  // the parent had closed the program's input
  Kill killed = Kill::none;
};

struct Ending {
  std::optional<std::string> reason;  // none for a clean end
  std::optional<Report> report;       // the program's report, if it made one
  ProgramExit exit;
};

// The ending of a program that exited as `exit` says after writing
// `standardError`. A report is the reason whatever status or signal follows
// it: a program that reported has said why it ended, and the status a
// crash or a kill leaves after that adds nothing a parent can act on. Without
// one, only status 0 after the parent closed the input (or a kill by the
// parent's close() when that took too long) is a clean end: status 0 while
// the input was open, any other status, a signal, a broken stream and a
// closed output are endings the program did not explain.
Ending endingOf(const std::string& standardError, const ProgramExit& exit);

}  // namespace parent
