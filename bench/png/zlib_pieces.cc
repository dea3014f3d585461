#include "png/zlib_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "platform/image/zlib_stream.h"
#include "png/row_parts.h"

namespace bench {
namespace {

// One piece's raw deflate data, and the Adler-32 of the scanlines it holds.
struct Piece {
  std::vector<std::uint8_t> bytes;
  std::uint32_t adler = 1;
  std::size_t length = 0;
  bool ran = false;  // false for a part beyond the image's rows
  bool ok = false;
};

}  // namespace

bool appendZlibStreamInPieces(const platform::ImageBuffer& image, int level, int strategy,
                              int pieces, std::vector<std::uint8_t>& out) {
  // CMF: deflate with a 32 KiB window; FLG: no dictionary, the level's
  // class, and the check bits that make CMF FLG a multiple of 31.
  const int levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  const unsigned header = 0x7800u | static_cast<unsigned>(levelClass << 6);
  out.push_back(0x78);
  out.push_back(static_cast<std::uint8_t>((header | (31 - header % 31) % 31) & 0xff));

  const std::size_t scanlineBytes = 1 + image.width() * 3;
  // The first piece goes straight onto `out`; the others wait beside it.
  std::vector<Piece> parts(static_cast<std::size_t>(std::max(pieces, 1)));
  runRowParts(image.height(), pieces, [&](int index, std::size_t first, std::size_t last) {
    Piece& piece = parts[static_cast<std::size_t>(index)];
    piece.ran = true;
    piece.length = (last - first) * scanlineBytes;
    try {
      piece.ok = platform::image::appendDeflatedRows(image, first, last, level, strategy,
                                                     index == 0 ? out : piece.bytes, piece.adler);
    } catch (const std::bad_alloc&) {
      piece.ok = false;
    }
  });

  std::uint32_t adler = 1;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Piece& piece = parts[index];
    if (!piece.ran) continue;
    if (!piece.ok) return false;
    if (index > 0) out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length)));
  }
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return true;
}

}  // namespace bench
