/*
 * Packs the parameter sets of an H.264 format description into one byte record, and reads the
 * length prefix size that goes with them. The sets are copied out first, then checked, and only
 * then written, so a refused description never yields a partial record. Screen::encoded checks the
 * prefix size before it asks for the record.
 */
#include "screen/decoder_configuration.h"

namespace iphone_screen {
namespace {

// One SPS and at most 255 PPS make 256 sets.
constexpr std::size_t maxSets = 256;        // numOfPictureParameterSets is one byte
constexpr std::size_t maxSetSize = 0xFFFF;  // each set's length is two bytes
constexpr std::size_t minSpsSize = 4;       // bytes 1 to 3 give profile and level

// High byte first: a size of 300 becomes 0x01, 0x2C. The casts drop higher bits, so callers must
// have checked the size against maxSetSize.
void appendSize16(std::vector<std::uint8_t>& record, std::size_t size) {
  record.push_back(static_cast<std::uint8_t>(size >> 8));
  record.push_back(static_cast<std::uint8_t>(size));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> avcC(const platform::FormatDescription& description) {
  std::size_t count = 0;
  int headerLength = 0;
  // This first call only asks for the number of sets and the prefix size; the loop below fetches
  // the bytes.
  if (description.h264ParameterSetAtIndex(0, nullptr, nullptr, &count, &headerLength) !=
      platform::noErr)
    return std::nullopt;
  // Too many sets gives none whatever they hold; knowing it before fetching
  // them keeps a wild count from costing memory.
  if (count < 2 || count > maxSets) return std::nullopt;

  std::vector<std::vector<std::uint8_t>> sets;
  sets.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    if (description.h264ParameterSetAtIndex(index, &bytes, &size, nullptr, nullptr) !=
            platform::noErr ||
        bytes == nullptr)
      return std::nullopt;
    sets.emplace_back(bytes, bytes + size);
  }

  const auto& sps = sets[0];
  if (sps.size() < minSpsSize) return std::nullopt;
  if (!lengthSizeFits(headerLength)) return std::nullopt;
  for (const auto& set : sets)
    if (set.size() > maxSetSize) return std::nullopt;

  // The unused high bits are set to ones: a 4-byte prefix gives 0xFC | 3 = 0xFF, and 0xE1 is 0xE0
  // plus a count of 1.
  std::vector<std::uint8_t> record = {
      1,                                                     // configurationVersion
      sps[1],                                                // AVCProfileIndication
      sps[2],                                                // profile_compatibility
      sps[3],                                                // AVCLevelIndication
      static_cast<std::uint8_t>(0xFC | (headerLength - 1)),  // lengthSizeMinusOne
      0xE1,                                                  // one SPS
  };
  appendSize16(record, sps.size());
  record.insert(record.end(), sps.begin(), sps.end());
  // Fits one byte, since count is between 2 and 256 here.
  record.push_back(static_cast<std::uint8_t>(count - 1));  // numOfPictureParameterSets
  for (std::size_t index = 1; index < count; ++index) {
    appendSize16(record, sets[index].size());
    record.insert(record.end(), sets[index].begin(), sets[index].end());
  }
  return record;
}

// Returns the size as the platform gives it, even one that lengthSizeFits refuses.
std::optional<int> nalUnitLengthSize(const platform::FormatDescription& description) {
  std::size_t count = 0;
  int headerLength = 0;
  if (description.h264ParameterSetAtIndex(0, nullptr, nullptr, &count, &headerLength) !=
      platform::noErr)
    return std::nullopt;
  return headerLength;
}

}  // namespace iphone_screen
