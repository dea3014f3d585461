#pragma once

#include <memory>
#include <string>

#include "platform/file_handle.h"

namespace platform::posix {

// A FileHandle over an open file descriptor, which it does not own: the
// descriptor stays open when the handle goes. The threads that watch it are
// named after `name` ("stdin-reader", "stdin-hangup").
std::shared_ptr<FileHandle> fileHandle(int descriptor, const std::string& name = "fd");

}  // namespace platform::posix
