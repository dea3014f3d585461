/*
 * Joins in-memory PNG encoding to whole-file writing, as two separate steps: bytes encoded once
 * can be shared, and saved later or not at all.
 */
#include "platform/image/png_writer.h"

#include "platform/image/png_encoding.h"
#include "platform/whole_file.h"

namespace platform::image {
namespace {

class ImagePngWriter final : public PngWriter {
 public:
  std::shared_ptr<const std::vector<std::uint8_t>> encode(const ImageBuffer& image) override {
    auto png = encodePng(image);
    if (!png) return nullptr;
    // Moves the bytes out of the optional, so they are not copied.
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
  }

  bool save(std::span<const std::uint8_t> png, const std::string& path) override {
    return platform::writeWholeFile(path, png);
  }
};

}  // namespace

std::shared_ptr<PngWriter> pngWriter() { return std::make_shared<ImagePngWriter>(); }

}  // namespace platform::image
