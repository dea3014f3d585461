#include "screen/screen.h"

namespace iphone_screen {

Screen::Screen(std::shared_ptr<platform::CompressionSessions> sessions,
               std::shared_ptr<platform::PngWriter> pictures)
    : sessions_(std::move(sessions)),
      pictures_(std::move(pictures)),
      // PNG files can wait a few milliseconds; the frames cannot.
      screenshots_(platform::makeSerialQueue("screenshots", platform::QueueClass::utility)) {}

}  // namespace iphone_screen
