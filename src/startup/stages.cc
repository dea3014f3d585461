#include "startup/stages.h"

#include "host/utf8.h"
#include "startup/arguments.h"
#include "startup/capture_start.h"
#include "startup/device_access.h"
#include "startup/input_hangup.h"
#include "startup/run_loop.h"

namespace iphone_screen {

int runStages(int argc, char** argv, const std::function<Backends()>& chooseBackends) {
  name.reset();
  for (int i = 1; i < argc; ++i) arguments.list.push_back(repairUtf8(argv[i]));
  arguments.next = 0;
  parseArguments();
  watchInputHangup();

  backends = chooseBackends();
  allowScreenDevices();
  askCamera();
  findDevice();
  startCapture();
  runMainLoopForever();
  return 0;
}

}  // namespace iphone_screen
