#include "parent/session.h"

#include <cmath>

#include "parent/json.h"

namespace parent {
namespace {

// A whole number from 1 to 2^53 - 1: what every JSON reader holds exactly.
std::optional<std::int64_t> dimension(const double* value) {
  constexpr double largest = 9007199254740991.0;
  if (value == nullptr || !(*value >= 1 && *value <= largest) || std::floor(*value) != *value)
    return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

}  // namespace

Size sizeOfMessage(std::string_view payload) {
  const auto size = parseJson(payload);
  if (!size) return {};
  const auto width = dimension(size->memberAs<double>("width"));
  const auto height = dimension(size->memberAs<double>("height"));
  if (!width || !height) return {};
  return {*width, *height};
}

std::optional<std::string> codecString(std::string_view configuration) {
  if (configuration.size() < 4 || configuration[0] != 1) return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string codec = "avc1.";
  for (int i = 1; i <= 3; ++i) {
    const auto byte = static_cast<unsigned char>(configuration[static_cast<std::size_t>(i)]);
    codec += digits[byte >> 4];
    codec += digits[byte & 0x0F];
  }
  return codec;
}

}  // namespace parent
