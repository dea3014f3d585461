#pragma once

#include <unordered_map>

#include "platform/compression_session.h"

namespace iphone_screen {

// The encoder's settings, fixed for every session: Screen::start gives each
// new session these, and nothing else. The x264 backend opens a session
// with the same values from the start (a test holds the two together), so
// that setting them costs no second opening of the encoder.
const std::unordered_map<platform::CompressionProperty, platform::PropertyValue>&
encoderProperties();

}  // namespace iphone_screen
