/*
 * Checks how avcC builds an H.264 decoder configuration record from the parameter sets of a format
 * description, and when it gives none. Each case fills a fake description with raw sets and a NAL
 * length-prefix size, then hands it to avcC. The first test compares whole records byte for byte,
 * the second walks through refusals, and the third stands exactly on the limits that the second
 * oversteps by one. The fakes share no state, so cases may be added or reordered freely.
 */
#include "screen/decoder_configuration.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace iphone_screen {
namespace {

using testing_support::Bytes;
using testing_support::FakeFormatDescription;

// Bytes 1 to 3 of the SPS (0x64, 0x00, 0x1F) reappear as bytes 1 to 3 of every record made from
// it. Its 10 bytes give the length 0x00, 0x0A, and the 4 bytes of the PPS give 0x00, 0x04.
const Bytes sps = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50, 0x05, 0xBB};
const Bytes pps = {0x68, 0xEE, 0x3C, 0x80};

FakeFormatDescription format(std::vector<Bytes> sets, int headerLength = 4) {
  FakeFormatDescription description;
  description.sets = std::move(sets);
  description.nalUnitHeaderLength = headerLength;
  return description;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The size of a record as a parent reads it: the 6 bytes before the first
// SPS, each parameter set after its 2-byte length, and the PPS count.
std::size_t sizeByItsFields(const Bytes& record) {
  // Adds the two length bytes to the big-endian length they hold: 0x00, 0x0A gives 2 + 10 = 12. A
  // wrong length that leads past the end makes at() throw instead of reading stray memory.
  auto setAt = [&](std::size_t at) { return 2u + (record.at(at) << 8 | record.at(at + 1)); };
  std::size_t at = 6;
  // Only the low five bits hold the SPS count, so 0xE1 means one. With the sets above the walk
  // goes from 6 to 18, reads the PPS count there, and ends at 19 + 2 + 4 = 25.
  for (int i = 0; i < (record.at(5) & 0x1F); ++i) at += setAt(at);
  const int ppsCount = record.at(at++);
  for (int i = 0; i < ppsCount; ++i) at += setAt(at);
  return at;
}

TEST(AvcC, LaysOutTheRecordByteForByte) {
  struct Case {
    const char* what;
    FakeFormatDescription description;
    Bytes record;
  };
  const Bytes secondPps = {0x68, 0xCE, 0x06, 0xE2, 0x01};
  // The fifth byte is 0xFC plus the prefix length less one: 0xFC for 1 byte, 0xFD for 2 and 0xFF
  // for 4.
  const Case cases[] = {
      {"one SPS and one PPS, 4-byte lengths", format({sps, pps}),
       concat({{0x01,         // configurationVersion
                0x64,         // AVCProfileIndication: High
                0x00,         // profile_compatibility
                0x1F,         // AVCLevelIndication
                0xFF,         // reserved bits, lengthSizeMinusOne = 3
                0xE1,         // reserved bits, one SPS
                0x00, 0x0A},  // SPS length
               sps,
               {0x01,         // numOfPictureParameterSets
                0x00, 0x04},  // PPS length
               pps})},
      {"a second PPS follows the first in index order", format({sps, pps, secondPps}),
       concat({{0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x0A},
               sps,
               {0x02, 0x00, 0x04},
               pps,
               {0x00, 0x05},
               secondPps})},
      {"1-byte lengths", format({sps, pps}, 1),
       concat({{0x01, 0x64, 0x00, 0x1F, 0xFC, 0xE1, 0x00, 0x0A}, sps, {0x01, 0x00, 0x04}, pps})},
      {"2-byte lengths", format({sps, pps}, 2),
       concat({{0x01, 0x64, 0x00, 0x1F, 0xFD, 0xE1, 0x00, 0x0A}, sps, {0x01, 0x00, 0x04}, pps})},
      {"an SPS of exactly 4 bytes", format({{0x67, 0x42, 0xC0, 0x1E}, pps}),
       concat({{0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x04, 0x67, 0x42, 0xC0, 0x1E, 0x01, 0x00,
                0x04},
               pps})},
      {"an empty PPS is its two size bytes alone", format({sps, {}}),
       concat({{0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x0A}, sps, {0x01, 0x00, 0x00}})},
  };
  for (const auto& c : cases) {
    const auto record = avcC(c.description);
    ASSERT_TRUE(record.has_value()) << c.what;
    EXPECT_EQ(*record, c.record) << c.what;
    // This measures the expected record, so a slip in the table's own bytes shows up too.
    EXPECT_EQ(sizeByItsFields(c.record), c.record.size())
        << c.what << ": the lengths in the record account for each of its bytes";
  }
}

TEST(AvcC, GivesNoneBeyondItsLimitsOrWhenThePlatformFails) {
  struct Case {
    const char* what;
    FakeFormatDescription description;
  };
  // Three sets let the failure fall in the middle (1) or on the last (2), after others were
  // fetched well.
  auto failing = [](std::size_t at) {
    auto description = format({sps, pps, pps});
    description.failAt = at;
    return description;
  };
  auto nullAt = [](std::size_t at) {
    auto description = format({sps, pps});
    description.nullAt = at;
    return description;
  };
  auto countFails = [] {
    auto description = format({sps, pps});
    description.countFails = 0;
    return description;
  };
  // Several cases would look valid if cut to the width of their field: a prefix of 257 becomes 1
  // in eight bits, and 65,536 bytes become a length of 0 in sixteen. An SPS of 3 bytes has no
  // fourth byte to give the level.
  const Case cases[] = {
      {"a single set", format({sps})},
      {"no set", format({})},
      {"the count query fails", countFails()},
      {"fetching the second of three sets fails", failing(1)},
      {"fetching the last set fails", failing(2)},
      {"a set comes back as a null pointer", nullAt(1)},
      {"an SPS of 3 bytes", format({{0x67, 0x64, 0x00}, pps})},
      {"a set of 65,536 bytes", format({sps, Bytes(65536, 0x68)})},
      {"an SPS of 65,536 bytes", format({concat({sps, Bytes(65536 - sps.size(), 0)}), pps})},
      {"257 sets", format(std::vector<Bytes>(257, sps))},
      {"a length prefix of 0 bytes", format({sps, pps}, 0)},
      {"a length prefix of 3 bytes", format({sps, pps}, 3)},
      {"a length prefix of 5 bytes", format({sps, pps}, 5)},
      {"a length prefix of 256 bytes", format({sps, pps}, 256)},
      {"a length prefix of 257 bytes", format({sps, pps}, 257)},
      {"a negative length prefix", format({sps, pps}, -1)},
  };
  for (const auto& c : cases) EXPECT_FALSE(avcC(c.description).has_value()) << c.what;
}

TEST(AvcC, TakesEverySizeUpToItsLimits) {
  const auto largest = avcC(format({sps, Bytes(65535, 0x68)}));
  ASSERT_TRUE(largest.has_value());
  // The SPS starts at byte 8 and takes 10, so the PPS count is at 18 and its length at 19 and 20.
  EXPECT_EQ((*largest)[8 + sps.size() + 1], 0xFF);
  EXPECT_EQ((*largest)[8 + sps.size() + 2], 0xFF);
  EXPECT_EQ(largest->size(), 9 + sps.size() + 2 + 65535);

  // One SPS leaves 255 of the 256 sets as PPSs, the most that the one-byte count can state.
  const auto most = avcC(format(std::vector<Bytes>(256, sps)));
  ASSERT_TRUE(most.has_value());
  EXPECT_EQ((*most)[8 + sps.size()], 255);
}

}  // namespace
}  // namespace iphone_screen
