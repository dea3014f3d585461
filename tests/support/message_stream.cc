#include "support/message_stream.h"

namespace testing_support {

ParsedStream parseMessages(std::string_view bytes) {
  ParsedStream parsed;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) break;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    if (length == 0) {
      parsed.malformed = true;
      break;
    }
    if (bytes.size() - at - 4 < length) break;
    Message message;
    message.type = static_cast<std::uint8_t>(bytes[at + 4]);
    const bool known = message.type == 1 || message.type == 2 || message.type == 3 ||
                       message.type == 16 || message.type == 18;
    if (!known) {
      parsed.malformed = true;
      break;
    }
    message.payload = std::string(bytes.substr(at + 5, length - 1));
    parsed.messages.push_back(std::move(message));
    at += 4 + length;
  }
  parsed.trailing = bytes.size() - at;
  return parsed;
}

}  // namespace testing_support
