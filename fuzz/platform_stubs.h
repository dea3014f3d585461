#pragma once

// The platform as the fuzz targets need it: process exit becomes an exception
// the target catches, standard error is recorded, and queues run their tasks
// at once on the caller's thread.

#include <string>

namespace fuzzing {

struct ProcessExit {
  int status;
};

// What has been written on standard error since the last call.
std::string takeStandardError();

}  // namespace fuzzing
