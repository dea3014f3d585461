/*
 * Builds format descriptions, buffers and samples that tests hand to code expecting the
 * platform's. The parameter set query follows the platform's calling style, in which each out
 * pointer may be null and one call can ask for counts, for a set, or for both.
 */
#include "support/fakes.h"

namespace testing_support {

platform::Status FakeFormatDescription::h264ParameterSetAtIndex(std::size_t index,
                                                                const std::uint8_t** set,
                                                                std::size_t* setSize,
                                                                std::size_t* setCount,
                                                                int* headerLength) const {
  if (setCount != nullptr || headerLength != nullptr) {
    // Only the presence of a value counts here, so even countFails = 0 makes the query fail.
    if (countFails) return -12710;
    if (setCount != nullptr) *setCount = sets.size();
    if (headerLength != nullptr) *headerLength = nalUnitHeaderLength;
  }
  // A query for the counts alone ends here, so its index need not name an existing set.
  if (set == nullptr && setSize == nullptr) return platform::noErr;
  // An unset failAt equals no index, so by default only an index past the last set fails.
  if (failAt == index || index >= sets.size()) return -12710;
  // An empty set still has a place, as the platform gives it.
  static const std::uint8_t nothing = 0;
  // An empty vector's data() may be null, which would look like the nullAt case.
  const std::uint8_t* bytes = sets[index].empty() ? &nothing : sets[index].data();
  // With nullAt the size is still the real one and the status noErr, so the caller has to check
  // the pointer itself.
  if (set != nullptr) *set = nullAt == index ? nullptr : bytes;
  if (setSize != nullptr) *setSize = sets[index].size();
  return platform::noErr;
}

platform::Status FailingBlockBuffer::dataPointer(std::size_t, std::size_t* lengthAtOffset,
                                                 std::size_t* totalLength,
                                                 const std::uint8_t** pointer) const {
  // The lengths are filled in whatever the status, so with noErr the caller meets a null pointer
  // that claims 4 bytes.
  if (lengthAtOffset != nullptr) *lengthAtOffset = 4;
  if (totalLength != nullptr) *totalLength = 4;
  if (pointer != nullptr) *pointer = nullptr;
  return status_;
}

std::shared_ptr<platform::SampleBuffer> encodedSample(
    Bytes bytes, std::shared_ptr<const platform::FormatDescription> format,
    std::optional<platform::AttachmentsArray> attachments) {
  auto sample = std::make_shared<platform::SampleBuffer>();
  sample->formatDescription = std::move(format);
  sample->dataBuffer =
      std::make_shared<platform::PiecewiseBlockBuffer>(std::vector<Bytes>{std::move(bytes)});
  sample->attachments = std::move(attachments);
  return sample;
}

std::shared_ptr<FakeFormatDescription> highProfileFormat(std::uint8_t tag) {
  auto format = std::make_shared<FakeFormatDescription>();
  // The tag is the last byte of the first set, so formats made with different tags differ in that
  // set alone.
  format->sets = {{0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50, 0x05, tag},
                  {0x68, 0xEE, 0x3C, 0x80}};
  return format;
}

std::shared_ptr<platform::SampleBuffer> capturedFrame(std::size_t width, std::size_t height,
                                                      std::int64_t timeValue) {
  auto sample = std::make_shared<platform::SampleBuffer>();
  sample->imageBuffer = std::make_shared<platform::ImageBuffer>(width, height);
  sample->presentationTime = {timeValue, 60};
  return sample;
}

}  // namespace testing_support
