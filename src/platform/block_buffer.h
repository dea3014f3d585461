#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/status.h"

namespace platform {

// The bytes of an encoded sample, which may lie in several pieces.
class BlockBuffer {
 public:
  virtual ~BlockBuffer() = default;

  // The piece that holds byte `offset`: `pointer` to that byte,
  // `lengthAtOffset` the bytes left in its piece, `totalLength` the bytes of
  // the whole buffer. Every out is optional. Status noErr on success.
  virtual Status dataPointer(std::size_t offset, std::size_t* lengthAtOffset,
                             std::size_t* totalLength, const std::uint8_t** pointer) const = 0;

  // Copies `length` bytes from `offset` on, across pieces, into `destination`.
  virtual Status copyDataBytes(std::size_t offset, std::size_t length,
                               std::uint8_t* destination) const = 0;
};

// A block buffer made of pieces that it owns.
class PiecewiseBlockBuffer final : public BlockBuffer {
 public:
  explicit PiecewiseBlockBuffer(std::vector<std::vector<std::uint8_t>> pieces)
      : pieces_(std::move(pieces)) {}

  Status dataPointer(std::size_t offset, std::size_t* lengthAtOffset, std::size_t* totalLength,
                     const std::uint8_t** pointer) const override;
  Status copyDataBytes(std::size_t offset, std::size_t length,
                       std::uint8_t* destination) const override;

 private:
  std::vector<std::vector<std::uint8_t>> pieces_;
};

}  // namespace platform
