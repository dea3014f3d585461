#pragma once

#include <memory>

#include "platform/file_handle.h"

namespace platform::posix {

// The process's standard streams. Each call gives the same handle, which
// lives until the process ends. Getting any of them first ignores SIGPIPE
// and SIGXFSZ, so that a lost reader or a file-size limit is a failed write.
std::shared_ptr<FileHandle> standardInput();
std::shared_ptr<FileHandle> standardOutput();
std::shared_ptr<FileHandle> standardError();

}  // namespace platform::posix
