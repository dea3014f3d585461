// avcC fed random parameter sets and platform failures: it never reads out of
// bounds, gives none exactly when a limit is broken or the platform fails,
// and every record it gives parses back to the same sets.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <optional>

#include "screen/decoder_configuration.h"

namespace {

// The pointers it hands out point into `sets`, so `sets` must not change while a caller still uses
// them.
class RandomDescription final : public platform::FormatDescription {
 public:
  std::vector<std::vector<std::uint8_t>> sets;
  int headerLength = 4;
  // `failAt` makes the request for that set return an error, while `nullAt` reports success with
  // the set's real size but a null pointer. Either may equal the number of sets, and then it
  // touches none.
  std::optional<std::size_t> failAt, nullAt;
  bool countFails = false;

  platform::Status h264ParameterSetAtIndex(std::size_t index, const std::uint8_t** set,
                                           std::size_t* setSize, std::size_t* setCount,
                                           int* nalUnitHeaderLength) const override {
    // The counts are answered before the index is looked at, so a call that asks for no set
    // succeeds with any index.
    if (setCount != nullptr || nalUnitHeaderLength != nullptr) {
      if (countFails) return -1;
      if (setCount != nullptr) *setCount = sets.size();
      if (nalUnitHeaderLength != nullptr) *nalUnitHeaderLength = headerLength;
    }
    if (set == nullptr && setSize == nullptr) return platform::noErr;
    if (index >= sets.size() || failAt == index) return -1;
    // An empty vector's data() may be null, so an empty set points at this byte instead, which
    // leaves null to mean `nullAt` alone.
    static const std::uint8_t nothing = 0;
    if (set != nullptr)
      *set = nullAt == index ? nullptr : (sets[index].empty() ? &nothing : sets[index].data());
    if (setSize != nullptr) *setSize = sets[index].size();
    return platform::noErr;
  }
};

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  RandomDescription description;
  description.headerLength = provider.ConsumeIntegralInRange<int>(-2, 260);
  description.countFails = provider.ConsumeIntegralInRange<int>(0, 15) == 0;
  const auto count = provider.ConsumeIntegralInRange<std::size_t>(0, 260);
  if (provider.ConsumeIntegralInRange<int>(0, 7) == 0)
    description.failAt = provider.ConsumeIntegralInRange<std::size_t>(0, count);
  if (provider.ConsumeIntegralInRange<int>(0, 7) == 0)
    description.nullAt = provider.ConsumeIntegralInRange<std::size_t>(0, count);
  // At most one set sized at the 2-byte limit, filled rather than read from
  // the input, so that each run stays quick.
  std::optional<std::size_t> largeAt;
  if (provider.ConsumeIntegralInRange<int>(0, 3) == 0)
    largeAt = provider.ConsumeIntegralInRange<std::size_t>(0, count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t length = provider.ConsumeIntegralInRange<std::size_t>(0, 12);
    // 65535 is the largest length two bytes can hold, and 65536 the first that must be refused.
    if (largeAt == i) length = 65535 + provider.ConsumeIntegralInRange<std::size_t>(0, 1);
    auto bytes = provider.ConsumeBytes<std::uint8_t>(length);
    // ConsumeBytes gives fewer bytes once the input runs out, so the rest is filled to reach the
    // chosen length.
    bytes.resize(length, 0x5A);
    description.sets.push_back(std::move(bytes));
  }

  const auto record = iphone_screen::avcC(description);

  // The sets after the first are counted in one byte, hence at most 256 in all. The test of
  // `count` comes before `sets[0]`, which does not exist when there are no sets.
  bool fits = !description.countFails && count >= 2 && count <= 256 &&
              (description.headerLength == 1 || description.headerLength == 2 ||
               description.headerLength == 4) &&
              description.sets[0].size() >= 4;
  for (std::size_t i = 0; fits && i < count; ++i)
    fits =
        description.sets[i].size() <= 65535 && description.failAt != i && description.nullAt != i;
  check(record.has_value() == fits);
  if (!record) return 0;

  // Parse the record back.
  const auto& r = *record;
  std::size_t at = 0;
  auto byte = [&] {
    check(at < r.size());
    return r[at++];
  };
  auto size16 = [&] {
    // The high byte is read in a statement of its own because C++ does not fix the order in which
    // the operands of `|` are evaluated.
    const std::size_t high = byte();
    return high << 8 | byte();
  };
  const auto& sps = description.sets[0];
  check(byte() == 1 && byte() == sps[1] && byte() == sps[2] && byte() == sps[3]);
  // The low two bits hold the header length less one, under six set bits: a length of 4 gives
  // 0xFF.
  check(byte() == (0xFC | static_cast<std::uint8_t>(description.headerLength - 1)));
  check(byte() == 0xE1);
  for (std::size_t i = 0; i < count; ++i) {
    // The count of the remaining sets stands between the first set and the second: 3 sets give 2
    // here.
    if (i == 1) check(byte() == count - 1);
    const std::size_t length = size16();
    check(length == description.sets[i].size() && at + length <= r.size());
    check(std::equal(description.sets[i].begin(), description.sets[i].end(),
                     r.begin() + static_cast<std::ptrdiff_t>(at)));
    at += length;
  }
  // Nothing may follow the last set.
  check(at == r.size());
  return 0;
}
