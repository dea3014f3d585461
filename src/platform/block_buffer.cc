/*
 * Presents the owned pieces as one run of bytes: both methods walk them in order, start being the
 * offset of the current piece's first byte, so empty pieces are passed over.
 */
#include "platform/block_buffer.h"

#include <algorithm>

namespace platform {

Status PiecewiseBlockBuffer::dataPointer(std::size_t offset, std::size_t* lengthAtOffset,
                                         std::size_t* totalLength,
                                         const std::uint8_t** pointer) const {
  std::size_t total = 0;
  for (const auto& piece : pieces_) total += piece.size();
  if (totalLength != nullptr) *totalLength = total;
  // The end offset is refused, except 0 in an empty buffer.
  if (offset > total || (offset == total && total != 0)) return paramErr;
  std::size_t start = 0;
  for (const auto& piece : pieces_) {
    // With pieces of 3 and 5 bytes, offset 4 gives byte 1 of the second, 4 bytes left.
    if (offset < start + piece.size()) {
      if (pointer != nullptr) *pointer = piece.data() + (offset - start);
      if (lengthAtOffset != nullptr) *lengthAtOffset = start + piece.size() - offset;
      return noErr;
    }
    start += piece.size();
  }
  // An empty buffer: a valid pointer to nothing.
  static const std::uint8_t nothing = 0;
  if (pointer != nullptr) *pointer = &nothing;
  if (lengthAtOffset != nullptr) *lengthAtOffset = 0;
  return noErr;
}

Status PiecewiseBlockBuffer::copyDataBytes(std::size_t offset, std::size_t length,
                                           std::uint8_t* destination) const {
  std::size_t start = 0;
  for (const auto& piece : pieces_) {
    const std::size_t end = start + piece.size();
    if (length > 0 && offset < end) {
      // Zero in each piece after the first one copied from, since offset then equals start.
      const std::size_t from = offset - start;
      const std::size_t count = std::min(length, piece.size() - from);
      std::copy_n(piece.data() + from, count, destination);
      destination += count;
      offset += count;
      length -= count;
    }
    start = end;
  }
  // Bytes copied before the pieces ran out stay in destination even with paramErr.
  return length == 0 ? noErr : paramErr;
}

}  // namespace platform
