#pragma once

namespace platform {

// Ends the process with `status` once no file being saved is between a
// temporary name and its place (a few system calls; two seconds at most). No
// static destructor and no buffered-stream flush runs: other threads may
// still be capturing, encoding or writing, and nothing may be torn down under
// them. Safe from any thread.
[[noreturn]] void exitProcess(int status);

}  // namespace platform
