#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::posix {

// Moves `pieces` on by the `done` bytes that a readv or writev moved: the
// pieces it filled or emptied are dropped, and the first one left starts
// at its first byte not yet moved.
inline void consume(std::span<iovec>& pieces, std::size_t done) {
  while (!pieces.empty() && done >= pieces.front().iov_len) {
    done -= pieces.front().iov_len;
    pieces = pieces.subspan(1);
  }
  if (done > 0) {
    pieces.front().iov_base = static_cast<std::uint8_t*>(pieces.front().iov_base) + done;
    pieces.front().iov_len -= done;
  }
}

}  // namespace platform::posix
