#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/status.h"

namespace platform {

// What an H.264 encoder says about its stream: its parameter sets (one whole
// NAL unit each, header byte first, no start code or length prefix) and the
// size of the length prefix before each NAL unit of its samples.
class FormatDescription {
 public:
  virtual ~FormatDescription() = default;

  // Asks for parameter set `index`. Every out is optional (null when not
  // wanted): `set` and `setSize` receive that set's bytes, which live as
  // long as the description; `setCount` the number of sets; and
  // `nalUnitHeaderLength` the length prefix size. Status noErr on success;
  // on failure the outs are unspecified.
  virtual Status h264ParameterSetAtIndex(std::size_t index, const std::uint8_t** set,
                                         std::size_t* setSize, std::size_t* setCount,
                                         int* nalUnitHeaderLength) const = 0;
};

// A format description that holds its sets.
class H264FormatDescription final : public FormatDescription {
 public:
  H264FormatDescription(std::vector<std::vector<std::uint8_t>> sets, int nalUnitHeaderLength)
      : sets_(std::move(sets)), nalUnitHeaderLength_(nalUnitHeaderLength) {}

  Status h264ParameterSetAtIndex(std::size_t index, const std::uint8_t** set, std::size_t* setSize,
                                 std::size_t* setCount, int* nalUnitHeaderLength) const override {
    if (setCount != nullptr) *setCount = sets_.size();
    if (nalUnitHeaderLength != nullptr) *nalUnitHeaderLength = nalUnitHeaderLength_;
    if (set == nullptr && setSize == nullptr) return noErr;
    if (index >= sets_.size()) return paramErr;
    if (set != nullptr) *set = sets_[index].data();
    if (setSize != nullptr) *setSize = sets_[index].size();
    return noErr;
  }

 private:
  std::vector<std::vector<std::uint8_t>> sets_;
  int nalUnitHeaderLength_;
};

}  // namespace platform
