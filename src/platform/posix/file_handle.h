#pragma once

#include <memory>

#include "platform/file_handle.h"

namespace platform::posix {

// A FileHandle over an open file descriptor, which it does not own: the
// descriptor stays open when the handle goes.
std::shared_ptr<FileHandle> fileHandle(int descriptor);

}  // namespace platform::posix
