#include "platform/image/zlib_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

#include "platform/image/png_scanlines.h"

namespace platform::image {
namespace {

struct DeflateEnd {
  void operator()(z_stream* stream) const { deflateEnd(stream); }
};

}  // namespace

bool appendDeflatedRows(const ImageBuffer& image, std::size_t first, std::size_t last, int level,
                        int strategy, std::vector<std::uint8_t>& out, std::uint32_t& adler) {
  try {
    z_stream stream{};
    // Raw deflate (negative window bits): the zlib header and the Adler-32
    // are the caller's, and libdeflate's Adler-32 is several times faster
    // than zlib's own (0.3 ms against 4.3 ms for a 1170x2532 frame's
    // scanlines, measured on this project's machine).
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return false;
    const std::unique_ptr<z_stream, DeflateEnd> end(&stream);

    ScanlineMaker maker(image);
    const std::size_t bytes = maker.scanlineBytes();
    // Strips of about 64 KiB: small enough to stay in the cache between
    // conversion and compression.
    const std::size_t rowsPerStrip = std::max<std::size_t>(1, (std::size_t{1} << 16) / bytes);
    std::vector<std::uint8_t> strip(std::min(rowsPerStrip, last - first) * bytes);
    std::size_t written = out.size();

    // Runs deflate until it has taken all the input and, for a flush, given
    // all its output.
    auto pump = [&](int flush) {
      for (;;) {
        if (out.size() - written < (std::size_t{1} << 14))
          out.resize(std::max(out.size() + out.size() / 2, written + (std::size_t{1} << 16)));
        stream.next_out = out.data() + written;
        stream.avail_out =
            static_cast<uInt>(std::min<std::size_t>(out.size() - written, std::size_t{1} << 30));
        const int result = deflate(&stream, flush);
        written = static_cast<std::size_t>(stream.next_out - out.data());
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
        if (flush == Z_FINISH ? result == Z_STREAM_END : stream.avail_out != 0) return true;
      }
    };

    for (std::size_t row = first; row < last; row += rowsPerStrip) {
      const std::size_t count = std::min(rowsPerStrip, last - row);
      maker.make(row, row + count, strip.data());
      const std::size_t length = count * bytes;
      adler = libdeflate_adler32(adler, strip.data(), length);
      stream.next_in = strip.data();
      stream.avail_in = static_cast<uInt>(length);
      if (!pump(Z_NO_FLUSH)) return false;
    }
    if (!pump(last == image.height() ? Z_FINISH : Z_SYNC_FLUSH)) return false;
    out.resize(written);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool appendZlibStream(const ImageBuffer& image, int level, int strategy,
                      std::vector<std::uint8_t>& out) {
  // CMF: deflate with a 32 KiB window; FLG: no dictionary, the level's
  // class, and the check bits that make CMF FLG a multiple of 31.
  const int levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  const unsigned header = 0x7800u | static_cast<unsigned>(levelClass << 6);
  out.push_back(0x78);
  out.push_back(static_cast<std::uint8_t>((header | (31 - header % 31) % 31) & 0xff));

  std::uint32_t adler = 1;
  if (!appendDeflatedRows(image, 0, image.height(), level, strategy, out, adler)) return false;
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return true;
}

}  // namespace platform::image
