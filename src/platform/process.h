#pragma once

namespace platform {

// Ends the process with `status` once no file being saved is between a
// temporary name and its place (a few system calls; two seconds at most). No
// static destructor and no buffered-stream flush runs: other threads may
// still be capturing, encoding or writing, and nothing may be torn down under
// them. Safe from any thread.
// If another thread has claimed the end (claimExit), waits for that end
// instead: the status of the first to claim is the process's.
[[noreturn]] void exitProcess(int status);

// Makes the calling thread the one that ends the process, before it does
// what must come first (the error report): from then on an exitProcess on
// any other thread waits instead of ending the process with a status of its
// own. If another thread has claimed it already, waits for that end and
// never returns. Safe from any thread.
void claimExit();

}  // namespace platform
