#pragma once

#include <functional>
#include <string>
#include <thread>

namespace platform {

// Starts a thread that runs `body`, named after the component it serves (at
// most 15 bytes: "frames", "encoder", "stdin-reader") before `body` runs, as
// profilers, debuggers and `top -H` show it. Every thread of the program
// starts here, so none shows up under the main thread's name. Threads that
// a library starts from it later take its name too. Where the system cannot
// name threads, the thread keeps its inherited name; nothing depends on it.
// Throws std::system_error when the system gives no thread, as std::thread
// does.
std::thread startThread(const std::string& name, std::function<void()> body);

}  // namespace platform
