#pragma once

#include <memory>

#include "platform/process.h"

namespace platform::posix {

// This process: its standard streams on descriptors 0, 1 and 2, and its end
// through _exit. Each call gives the same object.
std::shared_ptr<Process> process();

}  // namespace platform::posix
