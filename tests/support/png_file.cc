/*
 * Reads a whole file into memory and has libspng decode it to 8-bit RGB, giving a picture only
 * when header, size and pixels all came through.
 */
#include "support/png_file.h"

#include <spng.h>

#include <fstream>
#include <iterator>

namespace testing_support {

std::optional<Rgb> readPng(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  spng_ctx* context = spng_ctx_new(0);
  spng_set_png_buffer(context, bytes.data(), bytes.size());
  spng_ihdr header;
  std::size_t size = 0;
  std::optional<Rgb> image;
  // A missing file leaves no bytes, so the header fails and the result stays empty.
  if (spng_get_ihdr(context, &header) == 0 &&
      spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0) {
    Rgb rgb{static_cast<int>(header.width), static_cast<int>(header.height),
            std::vector<std::uint8_t>(size)};
    if (spng_decode_image(context, rgb.pixels.data(), size, SPNG_FMT_RGB8, 0) == 0)
      image = std::move(rgb);
  }
  spng_ctx_free(context);
  return image;
}

}  // namespace testing_support
