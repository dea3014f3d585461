#include "host/utf8.h"

#include <cstdint>

namespace iphone_screen {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `at`, or 0 when the
// bytes there are ill-formed; `prefix` then tells how many bytes form the
// maximal subpart that one U+FFFD replaces (at least 1).
std::size_t sequenceAt(std::string_view bytes, std::size_t at, std::size_t& prefix) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  prefix = 1;
  if (lead < 0x80) return 1;

  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return 0;
    const std::uint8_t next = byte(at + i);
    const bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return 0;
    prefix = i + 1;
  }
  return length;
}

}  // namespace

std::string repairUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t prefix;
    const std::size_t length = sequenceAt(bytes, at, prefix);
    if (length > 0) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(replacement);
      at += prefix;
    }
  }
  return text;
}

bool isUtf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t prefix;
    const std::size_t length = sequenceAt(bytes, at, prefix);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace iphone_screen
