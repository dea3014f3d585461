#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform::posix {

// How writeWholeFile (platform/whole_file.h) makes the new file before it is
// whole. `unnamed`, what it does, falls back to `hiddenName` where the file
// system (or the system: only Linux has unnamed files) has none;
// `hiddenName` alone is there to test that fallback.
enum class NewFile { unnamed, hiddenName };
bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, NewFile how);

}  // namespace platform::posix
