#pragma once

#include <string>
#include <string_view>

namespace iphone_screen {

// The JSON string literal, quotation marks included, whose value is `text`:
// quotation marks, backslashes and control characters escaped, everything
// else as it is. Text that is not well-formed UTF-8 has no JSON form and
// gives the empty literal "".
std::string jsonString(std::string_view text);

}  // namespace iphone_screen
