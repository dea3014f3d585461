#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Writes `bytes` as the file at `path`, whole or not at all. The bytes go
// into a new file in the target's folder that has no name until every byte
// is in it, or, where the file system has no unnamed files, that has a
// short hidden name. A new file then takes its name in one step; a
// replacing one is renamed over the target. The end of the process
// (exitProcess, and SIGTERM, SIGINT, SIGHUP, SIGQUIT where left at their
// default) waits for the steps between a hidden name and the target's, so
// that no temporary name outlives the process unless it is killed outright
// (SIGKILL) between them.
//
// A path holding a NUL byte, the empty path and a directory are refused
// (false), and so is a file at `path` whose mode lets nobody write to it,
// even for a user who could override that. A symbolic link is followed, and
// its target replaced; the link stays. A replaced file is a new file: it
// gets the old one's mode bits (and its owner and group where the process
// may set them), and hard links to the old file keep the old content. A new
// file is made as any of the user's (0666 under the umask). On any failure
// whatever was at `path` is still there, unchanged. The path is used as
// given: nothing is created on the way to it. Any thread.
bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace platform
