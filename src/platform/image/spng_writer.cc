#include "platform/image/spng_writer.h"

#include "platform/image/png_encoding.h"
#include "platform/image/whole_file.h"

namespace platform::image {
namespace {

class SpngWriter final : public PngWriter {
 public:
  bool write(const ImageBuffer& image, const std::string& path) override {
    // The whole PNG is made in memory first: the file is written only once
    // its bytes are known.
    const auto png = encodePng(image);
    return png && writeWholeFile(path, *png);
  }
};

}  // namespace

std::shared_ptr<PngWriter> pngWriter() { return std::make_shared<SpngWriter>(); }

}  // namespace platform::image
