#pragma once

// Splits the bytes a parent reads from iphone-screen's standard output into
// messages, as they arrive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/message_type.h"

namespace parent {

// The type byte that messages of `type` carry.
constexpr std::uint8_t code(iphone_screen::MessageType type) {
  return static_cast<std::uint8_t>(type);
}

struct Message {
  std::uint8_t type = 0;  // code(MessageType) of its type
  std::string payload;
};

class MessageSplitter {
 public:
  // Takes the next bytes of the stream; nothing more once it is broken.
  void add(std::string_view bytes);

  // The next whole message, or none until more bytes come. A length field of
  // 0 (no type byte) or over protocol::messageLengthBytes breaks the stream
  // as soon as the field is read: no program sends one, so what follows is no
  // message, and a parent that waited for the bytes it announces would hold
  // up to 4 GiB for nothing.
  std::optional<Message> next();

  bool broken() const { return broken_; }
  // Bytes of a message not yet whole.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace parent
