#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iphone_screen {

// {"width":W,"height":H}: the payload of a `size` message.
std::vector<std::uint8_t> sizePayload(std::int64_t width, std::int64_t height);

// {"png":PATH,"ok":true|false}: the payload of a `png` message.
std::vector<std::uint8_t> pngPayload(const std::string& path, bool ok);

}  // namespace iphone_screen
