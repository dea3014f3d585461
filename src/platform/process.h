#pragma once

#include <memory>

#include "platform/file_handle.h"

namespace platform {

// The process the program runs in: its standard streams and its end. One is
// made by main before anything else runs and kept until the process ends;
// every call is safe from any thread.
class Process {
 public:
  virtual ~Process() = default;

  // The process's standard streams. Each call gives the same handle, which
  // lives until the process ends. Getting any of them also makes a lost
  // reader a failed write instead of a signal that kills the process.
  virtual std::shared_ptr<FileHandle> standardInput() = 0;
  virtual std::shared_ptr<FileHandle> standardOutput() = 0;
  virtual std::shared_ptr<FileHandle> standardError() = 0;

  // Makes the calling thread the one that ends the process, before it does
  // what must come first (the error report): from then on an exit on any
  // other thread waits instead of ending the process with a status of its
  // own. If another thread has claimed it already, waits for that end and
  // never returns.
  virtual void claimExit() = 0;

  // Ends the process with `status` once no file being saved is between a
  // temporary name and its place (a few system calls; two seconds at most).
  // No static destructor and no buffered-stream flush runs: other threads
  // may still be capturing, encoding or writing, and nothing may be torn
  // down under them. If another thread has claimed the end (claimExit),
  // waits for that end instead: the status of the first to claim is the
  // process's.
  [[noreturn]] virtual void exit(int status) = 0;
};

}  // namespace platform
