#include "startup/state.h"

#include "screen/screen.h"

namespace iphone_screen {

std::optional<std::string> name;
Arguments arguments;
std::shared_ptr<Screen> screen;
std::shared_ptr<platform::Queue> framesQueue;

}  // namespace iphone_screen
