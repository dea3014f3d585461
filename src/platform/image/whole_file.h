#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace platform::image {

// Writes the file at `path` whole or not at all: `contents` writes into a new
// file beside it, which is renamed over `path` only once `contents`
// succeeded and every byte reached the file. On any failure the new file is
// removed and whatever was at `path` is still there, unchanged. A file at
// `path` that nobody may write to is left alone (false), as is a directory;
// a symbolic link is followed, and its target replaced. The path is used as
// given: nothing is created on the way to it.
bool writeWholeFile(const std::string& path, const std::function<bool(std::FILE*)>& contents);

}  // namespace platform::image
