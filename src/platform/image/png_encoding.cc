#include "platform/image/png_encoding.h"

#include <libdeflate.h>
#include <zlib.h>

#include <new>
#include <string_view>

#include "platform/image/zlib_stream.h"

namespace platform::image {
namespace {

constexpr std::size_t pngLimit = 0x7fffffff;  // the largest width, height and chunk length

void appendBigEndian(std::vector<std::uint8_t>& out, std::size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Ends the chunk whose length field starts at `start`: its length, then the
// CRC of its type and data.
void endChunk(std::vector<std::uint8_t>& out, std::size_t start) {
  const std::size_t length = out.size() - start - 8;
  for (int i = 0; i < 4; ++i) out[start + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  appendBigEndian(out, libdeflate_crc32(0, out.data() + start + 4, length + 4));
}

std::size_t startChunk(std::vector<std::uint8_t>& out, std::string_view type) {
  const std::size_t start = out.size();
  out.insert(out.end(), 4, 0);
  out.insert(out.end(), type.begin(), type.end());
  return start;
}

}  // namespace

// The program's PNG: zlib at level 1 with its run-length strategy, in
// strips, on one thread. Measured with the screenshot benchmark (whose
// other ways of compressing are in bench/png/) on a 2-core machine that
// other work kept busy, 1290x2796, against libpng's defaults (median of 9,
// CPU time in brackets):
// - phone frame: 30.7 ms (18.7) against 191.8 (113.1), 6.2x faster, at 1.11x
//   libpng's size. Most rows repeat the one above and are never converted;
//   the rest filter to runs that the run-length strategy finds by a plain
//   scan, over strips that stay in the cache.
// - libdeflate at its best levels for this frame (2 to 6) takes 42-46 ms of
//   CPU for 1.03-1.07x the size, only 2.5-2.7x faster than libpng: it needs
//   the whole frame's scanlines in one 11 MB buffer, read once to make and
//   once to compress, and its match finders crawl through the long runs of
//   zeros. It wins on the photo-like frame (level 1: 124 ms of CPU against
//   171, at 0.92x libpng's size against 1.02x), which is not what a phone
//   mostly shows.
// - Two pieces on the two cores cost the same CPU (19.1 ms) and only shorten
//   the wait when a core is idle (fastest run 17.4 ms against 30.0). While
//   streaming 1170x2532 at 60 fps the program already keeps 0.84 of a core
//   busy, so a second compressing thread would take its time from the H.264
//   encoder; one thread leaves the other core to the stream.
std::optional<std::vector<std::uint8_t>> encodePng(const ImageBuffer& image) {
  return encodePng(image, [](const ImageBuffer& frame, std::vector<std::uint8_t>& out) {
    return appendZlibStream(frame, 1, Z_RLE, out);
  });
}

std::optional<std::vector<std::uint8_t>> encodePng(const ImageBuffer& image,
                                                   const IdatCompressor& compress) {
  if (image.width() == 0 || image.height() == 0 || image.width() > pngLimit ||
      image.height() > pngLimit)
    return std::nullopt;
  try {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const std::size_t header = startChunk(png, "IHDR");
    appendBigEndian(png, image.width());
    appendBigEndian(png, image.height());
    // 8 bits, truecolour (RGB), deflate, adaptive filtering, no interlace.
    png.insert(png.end(), {8, 2, 0, 0, 0});
    endChunk(png, header);

    // All the pixel data in one IDAT chunk, as long as it fits in one.
    const std::size_t data = startChunk(png, "IDAT");
    if (!compress(image, png) || png.size() - data - 8 > pngLimit) return std::nullopt;
    endChunk(png, data);

    endChunk(png, startChunk(png, "IEND"));
    return png;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace platform::image
