#pragma once

// Splits bytes read from the program's standard output into its messages,
// the way a parent does.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct Message {
  std::uint8_t type = 0;
  std::string payload;
};

struct ParsedStream {
  std::vector<Message> messages;
  std::size_t trailing = 0;  // bytes of a last message that was cut short
  bool malformed = false;    // a length of 0 (no type byte) or an unknown type
};

ParsedStream parseMessages(std::string_view bytes);

}  // namespace testing_support
