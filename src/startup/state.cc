#include "startup/state.h"

namespace iphone_screen {

std::optional<std::string> name;
Arguments arguments;

}  // namespace iphone_screen
