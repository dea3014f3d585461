#include "platform/image/spng_writer.h"

#include "platform/image/png_encoding.h"
#include "platform/image/whole_file.h"

namespace platform::image {
namespace {

class SpngWriter final : public PngWriter {
 public:
  bool write(const ImageBuffer& image, const std::string& path) override {
    return writeWholeFile(path, [&](std::FILE* file) { return encodePng(image, file, screenCompression()); });
  }
};

}  // namespace

std::shared_ptr<PngWriter> pngWriter() { return std::make_shared<SpngWriter>(); }

}  // namespace platform::image
