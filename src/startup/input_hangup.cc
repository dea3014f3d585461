#include "startup/input_hangup.h"

#include "platform/file_handle.h"
#include "platform/process.h"

namespace iphone_screen {

void watchInputHangup() {
  platform::standardInput()->setHangupHandler([] { platform::exitProcess(0); });
}

}  // namespace iphone_screen
