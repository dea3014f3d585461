#pragma once

#include <memory>

#include "platform/main_run_loop.h"

namespace platform::posix {

// The main thread's run loop. Nothing of this backend delivers work to the
// main thread (its notices and completions come on threads of their own),
// so the loop only waits.
std::shared_ptr<MainRunLoop> mainRunLoop();

}  // namespace platform::posix
