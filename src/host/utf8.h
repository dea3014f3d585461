#pragma once

#include <string>
#include <string_view>

namespace iphone_screen {

// `bytes` as well-formed UTF-8: each ill-formed sequence (its maximal
// subpart, as the Unicode standard and the WHATWG decoder count it) becomes
// one U+FFFD. Well-formed input comes back unchanged.
std::string repairUtf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8.
bool isUtf8(std::string_view bytes);

}  // namespace iphone_screen
