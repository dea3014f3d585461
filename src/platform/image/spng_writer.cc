#include "platform/image/spng_writer.h"

#include <cstdio>
#include <cstdlib>

#include "platform/image/png_encoding.h"
#include "platform/image/whole_file.h"

namespace platform::image {
namespace {

class SpngWriter final : public PngWriter {
 public:
  bool write(const ImageBuffer& image, const std::string& path) override {
    // The whole PNG is made in memory first: the file is written only once
    // its bytes are known.
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&data, &size);
    if (memory == nullptr) return false;
    bool encoded = encodePng(image, memory, screenCompression());
    encoded = std::fclose(memory) == 0 && encoded;
    const std::unique_ptr<char, decltype(&std::free)> owned(data, &std::free);
    return encoded && writeWholeFile(path, {reinterpret_cast<const std::uint8_t*>(data), size});
  }
};

}  // namespace

std::shared_ptr<PngWriter> pngWriter() { return std::make_shared<SpngWriter>(); }

}  // namespace platform::image
