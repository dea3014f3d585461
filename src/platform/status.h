#pragma once

#include <cstdint>

namespace platform {

// The result of a platform operation: 0 for success, anything else for a
// failure whose meaning is the backend's.
using Status = std::int32_t;

inline constexpr Status noErr = 0;
inline constexpr Status paramErr = -50;

}  // namespace platform
