#include "platform/process.h"

#include <unistd.h>

namespace platform {

void exitProcess(int status) { ::_exit(status); }

}  // namespace platform
