#pragma once

// Reads a PNG file back as a parent or a viewer would, with libspng.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // R, G, B, row after row
};

// The picture in the PNG file at `path`, or none when the file is missing
// or is not one whole, valid PNG (every chunk and checksum is checked).
std::optional<Rgb> readPng(const std::string& path);

}  // namespace testing_support
