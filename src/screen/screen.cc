#include "screen/screen.h"

namespace iphone_screen {

Screen::Screen(std::shared_ptr<platform::CompressionSessions> sessions, std::shared_ptr<platform::PngWriter> pictures)
    : sessions_(std::move(sessions)),
      pictures_(std::move(pictures)),
      screenshots_(platform::makeSerialQueue("screenshots")) {}

}  // namespace iphone_screen
