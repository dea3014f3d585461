/*
 * Fills the shared start-up state, then runs the stages one after another on the calling thread,
 * relying on what earlier steps left there.
 */
#include "startup/stages.h"

#include <cstdlib>

#include "host/process.h"
#include "host/utf8.h"
#include "startup/arguments.h"
#include "startup/capture_start.h"
#include "startup/device_access.h"
#include "startup/input_hangup.h"

namespace iphone_screen {

void runStages(int argc, char** argv, std::shared_ptr<platform::Process> thisProcess,
               const std::function<Backends()>& chooseBackends) {
  process = std::move(thisProcess);
  name.reset();
  arguments = {};
  for (int i = 1; i < argc; ++i) arguments.list.push_back(repairUtf8(argv[i]));
  parseArguments();
  watchInputHangup();

  // The calls below reach the platform through `backends`, so it must be set first.
  backends = chooseBackends();
  allowScreenDevices();
  askCamera();
  findDevice();
  startCapture();
  backends.mainLoop->runForever();
  std::abort();  // not reached: the compiler cannot see through the virtual call
}

}  // namespace iphone_screen
