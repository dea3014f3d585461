#pragma once

#include <memory>

#include "platform/process.h"

namespace iphone_screen {

// The process the program runs in: the standard streams it talks to the
// parent on, and its end. Set by the entry before anything else runs, and
// never replaced; read from any thread.
extern std::shared_ptr<platform::Process> process;

}  // namespace iphone_screen
