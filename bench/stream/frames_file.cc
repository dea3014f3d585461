/*
 * Writes, counts and reads frames in a raw file without a header, so a frame's position follows
 * from its size and number alone. The three functions must keep to one layout: Y' rows of width
 * bytes and chroma rows rounded up to an even count, without the image buffer's row padding.
 */
#include "stream/frames_file.h"

#include <cstdio>
#include <fstream>

#include "platform/image_buffer.h"
#include "platform/sim/phone_screen.h"

namespace stream_bench {

int writeFrames(const std::string& path, std::size_t width, std::size_t height,
                std::uint64_t count) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 1;
  platform::ImageBuffer image(width, height);
  for (std::uint64_t number = 0; number < count; ++number) {
    platform::sim::paintPhoneScreen(image, number);
    for (int plane = 0; plane < 2; ++plane)
      for (std::size_t r = 0; r < image.rows(plane); ++r)
        std::fwrite(image.plane(plane) + r * image.bytesPerRow(plane), 1,
                    plane == 0 ? width : (width + 1) / 2 * 2, file);
  }
  // Closing flushes what is still buffered, so an error there also counts as a failed write.
  return std::fclose(file) == 0 ? 0 : 1;
}

long framesIn(const std::string& file, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  std::ifstream stream(file, std::ios::binary | std::ios::ate);
  // A 5x3 frame takes 15 bytes of Y' and two chroma rows of 6, 27 in all.
  const long frameBytes = static_cast<long>(width) * height +
                          static_cast<long>((width + 1) / 2 * 2) * ((height + 1) / 2);
  // The stream was opened at its end, so tellg is the file's size; the division ignores a partial
  // last frame.
  return stream ? static_cast<long>(stream.tellg()) / frameBytes : 0;
}

bool readFrame(std::istream& file, long number, platform::ImageBuffer& into) {
  const std::size_t width = into.width();
  const std::size_t rowBytes[2] = {width, (width + 1) / 2 * 2};
  const auto frameBytes =
      static_cast<std::streamoff>(rowBytes[0] * into.rows(0) + rowBytes[1] * into.rows(1));
  // An earlier read past the end leaves the stream failed, and the seek would then do nothing.
  file.clear();
  file.seekg(number * frameBytes);
  for (int plane = 0; plane < 2; ++plane)
    for (std::size_t row = 0; row < into.rows(plane); ++row)
      if (!file.read(
              reinterpret_cast<char*>(into.mutablePlane(plane) + row * into.bytesPerRow(plane)),
              static_cast<std::streamsize>(rowBytes[plane])))
        return false;
  return true;
}

}  // namespace stream_bench
