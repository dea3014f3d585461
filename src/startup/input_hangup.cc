/*
 * Ends the process with status 0 when standard input hangs up.
 */
#include "startup/input_hangup.h"

#include "host/process.h"

namespace iphone_screen {

void watchInputHangup() {
  process->standardInput()->setHangupHandler([] { process->exit(0); });
}

}  // namespace iphone_screen
