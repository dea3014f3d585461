// Until a test puts a stand-in in its place (FakePlatform does, and puts
// this back), the program's process is this one, as in the program: fail
// and a failed write end it for real, which death tests look at.

#include "host/process.h"
#include "platform/posix/process.h"

namespace {

[[maybe_unused]] const bool installed = (iphone_screen::process = platform::posix::process(), true);

}  // namespace
