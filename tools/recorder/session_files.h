#pragma once

// Where a recording puts each encoder session's file: one file per session
// (a phone that turns starts a new session, whose size a file cannot change
// to), the first at the path asked for and each later one beside it.

#include <string>

namespace recorder {

// The path of the recording's `number`-th file (counted from 1) when the
// first is `path`: STEM-N.SUFFIX in the same folder, the suffix taken from
// the last dot of the path's last component; a name whose only dot is its
// first character (".screen") has none. So out.d/screen.mp4 gives
// out.d/screen-2.mp4, and out.d/screen gives out.d/screen-2.
std::string sessionFile(const std::string& path, int number);

}  // namespace recorder
