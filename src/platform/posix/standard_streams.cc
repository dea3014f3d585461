#include <unistd.h>

#include <csignal>

#include "platform/file_handle.h"
#include "platform/posix/file_handle.h"

namespace platform {

std::shared_ptr<FileHandle> standardInput() {
  static const auto handle = posix::fileHandle(STDIN_FILENO);
  return handle;
}

std::shared_ptr<FileHandle> standardOutput() {
  static const auto handle = [] {
    // A parent that stops reading must show up as a failed write, which the
    // program answers by ending with status 0, not as a SIGPIPE that kills it.
    std::signal(SIGPIPE, SIG_IGN);
    return posix::fileHandle(STDOUT_FILENO);
  }();
  return handle;
}

std::shared_ptr<FileHandle> standardError() {
  static const auto handle = posix::fileHandle(STDERR_FILENO);
  return handle;
}

}  // namespace platform
