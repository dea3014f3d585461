#include "platform/process.h"

#include <unistd.h>

#include "platform/posix/exit_gate.h"

namespace platform {

void exitProcess(int status) {
  posix::closeExitGate();
  ::_exit(status);
}

}  // namespace platform
