/*
 * Defines the one shared process pointer, null until it is set.
 */
#include "host/process.h"

namespace iphone_screen {

std::shared_ptr<platform::Process> process;

}  // namespace iphone_screen
