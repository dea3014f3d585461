#pragma once

#include <functional>
#include <memory>

#include "platform/process.h"
#include "startup/state.h"

namespace iphone_screen {

// The program from its command line on, in `thisProcess`, which becomes
// `process`: reads the arguments, watches for a parent that goes away during
// start-up, lets `chooseBackends` pick the platform (only once the whole
// command line has been read, so that an argument that is not accepted ends
// the program before the platform is touched), runs the start-up stages in
// their order and then serves the main run loop for ever. Each executable's
// main is this call with its process and backends.
[[noreturn]] void runStages(int argc, char** argv, std::shared_ptr<platform::Process> thisProcess,
                            const std::function<Backends()>& chooseBackends);

}  // namespace iphone_screen
