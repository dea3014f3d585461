#include "platform/posix/standard_streams.h"

#include <unistd.h>

#include <csignal>

#include "platform/posix/file_handle.h"

namespace platform::posix {
namespace {

// A parent that stops reading any of the streams must show up as a failed
// write, not as a SIGPIPE that kills the process: a lost reader of standard
// output ends the program with status 0, and an error report on a lost
// standard error still ends it with status 2. Likewise a file-size limit
// (RLIMIT_FSIZE, which a parent may set) must make a write fail with EFBIG,
// answered as a failed screenshot or a failed write, not raise a SIGXFSZ
// that kills the process. Whichever stream is set up first, both signals
// are ignored before anything is written.
std::shared_ptr<FileHandle> standardStream(int descriptor, const char* name) {
  static const bool ignored =
      std::signal(SIGPIPE, SIG_IGN) != SIG_ERR && std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)ignored;
  return fileHandle(descriptor, name);
}

}  // namespace

std::shared_ptr<FileHandle> standardInput() {
  static const auto handle = standardStream(STDIN_FILENO, "stdin");
  return handle;
}

std::shared_ptr<FileHandle> standardOutput() {
  static const auto handle = standardStream(STDOUT_FILENO, "stdout");
  return handle;
}

std::shared_ptr<FileHandle> standardError() {
  static const auto handle = standardStream(STDERR_FILENO, "stderr");
  return handle;
}

}  // namespace platform::posix
