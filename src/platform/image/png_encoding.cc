#include "platform/image/png_encoding.h"

#include <libyuv/convert_argb.h>
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace platform::image {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

const libyuv::YuvConstants& constantsFor(ColourMatrix matrix) {
  // Video range constants: Y' 16-235 and Cb Cr 16-240 stretch to 0-255.
  return matrix == ColourMatrix::bt709 ? libyuv::kYvuH709Constants : libyuv::kYvuI601Constants;
}

}  // namespace

PngCompression screenCompression() { return {1, Z_RLE, screenFilters}; }

bool encodePng(const ImageBuffer& image, std::FILE* file, const PngCompression& compression) {
  const auto width = static_cast<std::uint32_t>(image.width());
  const auto height = static_cast<std::uint32_t>(image.height());
  if (width == 0 || height == 0) return false;

  std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) return false;
  spng_ihdr header{};
  header.width = width;
  header.height = height;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_png_file(context.get(), file) != 0 || spng_set_ihdr(context.get(), &header) != 0 ||
      spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, compression.level) != 0 ||
      spng_set_option(context.get(), SPNG_IMG_COMPRESSION_STRATEGY, compression.strategy) != 0 ||
      spng_set_option(context.get(), SPNG_FILTER_CHOICE,
                      compression.filters == screenFilters ? SPNG_FILTER_CHOICE_SUB : compression.filters) != 0)
    return false;
  if (spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
    return false;

  // Two rows share a row of chroma, so they are converted together.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> rows(rowBytes * 2), previous(rowBytes);
  const auto& constants = constantsFor(image.matrix());
  for (std::uint32_t row = 0; row < height; row += 2) {
    const int count = row + 1 < height ? 2 : 1;
    // R, G, B in memory order, as PNG stores them: libyuv's NV12-to-RAW,
    // which is its NV21-to-RGB24 with the Cb Cr constants swapped.
    libyuv::NV21ToRGB24Matrix(image.plane(0) + row * image.bytesPerRow(0), static_cast<int>(image.bytesPerRow(0)),
                              image.plane(1) + row / 2 * image.bytesPerRow(1), static_cast<int>(image.bytesPerRow(1)),
                              rows.data(), static_cast<int>(rowBytes), &constants, static_cast<int>(width), count);
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* pixels = rows.data() + i * rowBytes;
      if (compression.filters == screenFilters) {
        // A row that repeats the one above becomes zeros under UP; any other
        // row of a screen is mostly flat runs, which SUB turns into zeros.
        const bool repeats = row + i > 0 && std::memcmp(pixels, previous.data(), rowBytes) == 0;
        spng_set_option(context.get(), SPNG_FILTER_CHOICE, repeats ? SPNG_FILTER_CHOICE_UP : SPNG_FILTER_CHOICE_SUB);
        std::memcpy(previous.data(), pixels, rowBytes);
      }
      const int result = spng_encode_row(context.get(), pixels, rowBytes);
      if (result != 0 && result != SPNG_EOI) return false;
    }
  }
  return true;
}

}  // namespace platform::image
