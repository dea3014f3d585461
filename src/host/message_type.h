#pragma once

#include <cstdint>

namespace iphone_screen {

// The type byte of a message on standard output. No other code is ever sent.
enum class MessageType : std::uint8_t {
  configuration = 1,  // the AVC decoder configuration record of an encoder session
  keyFrame = 2,       // an encoded sample that is a sync sample
  deltaFrame = 3,     // an encoded sample marked not-sync
  size = 16,          // {"width":W,"height":H}, before each new encoder session
  png = 18,           // {"png":P,"ok":R}, the answer to one screenshot request
};

}  // namespace iphone_screen
