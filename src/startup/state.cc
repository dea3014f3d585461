/*
 * Defines the start-up state at namespace scope; the pointers are null until the start-up stages
 * fill them, so order of use matters.
 */
#include "startup/state.h"

#include "screen/screen.h"

namespace iphone_screen {

std::optional<std::string> name;
Arguments arguments;
Backends backends;
std::uint32_t allow = 0;
platform::PropertyAddress address{};
std::shared_ptr<platform::CaptureDevice> device;
std::shared_ptr<platform::CaptureSession> session;
std::shared_ptr<platform::VideoDataOutput> frames;
std::shared_ptr<Screen> screen;
std::shared_ptr<platform::Queue> framesQueue;

}  // namespace iphone_screen
