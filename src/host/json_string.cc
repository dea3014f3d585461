/*
 * Checks the whole text first, then builds the literal byte by byte, so the bytes of multi-byte
 * characters pass through unchanged.
 */
#include "host/json_string.h"

#include "host/utf8.h"

namespace iphone_screen {

std::string jsonString(std::string_view text) {
  if (!isUtf8(text)) return "\"\"";

  static constexpr char hex[] = "0123456789abcdef";
  std::string literal;
  literal.reserve(text.size() + 2);
  literal += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        literal += "\\\"";
        break;
      case '\\':
        literal += "\\\\";
        break;
      case '\b':
        literal += "\\b";
        break;
      case '\f':
        literal += "\\f";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '\t':
        literal += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          literal += "\\u00";
          literal += hex[c >> 4];
          literal += hex[c & 0xF];
        } else {
          literal += c;
        }
    }
  }
  literal += '"';
  return literal;
}

}  // namespace iphone_screen
