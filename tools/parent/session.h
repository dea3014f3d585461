#pragma once

// An encoder session as a parent knows it: the size message opens it, the
// configuration record that follows tells a decoder how to read its samples.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parent {

struct Session {
  int number = 0;  // counted from 1 in the order the program opened them
  // From the size message; 0 by 0 when it is not two positive integers, so
  // that a parent can tell a size it does not know from any real one.
  std::int64_t width = 0, height = 0;
  std::string configuration;  // the AVC decoder configuration record, once it came
  // WebCodecs' codec string (avc1.PPCCLL); none until the record comes, or
  // when it is not one.
  std::optional<std::string> codec;
};

struct Size {
  std::int64_t width = 0, height = 0;
};

// The size that the payload of a size message ({"width":W,"height":H}) gives.
Size sizeOfMessage(std::string_view payload);

// `avc1.PPCCLL` (lower-case hex): the profile, constraint flags and level
// that bytes 1 to 3 of an AVC decoder configuration record hold; none when
// the record is too short for them or not of version 1.
std::optional<std::string> codecString(std::string_view configuration);

}  // namespace parent
