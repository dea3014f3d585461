/*
 * Fills one shared buffer with the frame's scanlines, each part of runRowParts writing its own
 * range of rows, then compresses that buffer in a single call; `out` is touched only once
 * compression has succeeded.
 */
#include "png/libdeflate_stream.h"

#include <libdeflate.h>

#include <atomic>
#include <memory>
#include <new>

#include "platform/image/png_scanlines.h"
#include "png/row_parts.h"

namespace bench {
namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

}  // namespace

bool appendLibdeflateStream(const platform::ImageBuffer& image, int level, int threads,
                            std::vector<std::uint8_t>& out) {
  try {
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(level));
    if (!compressor) return false;

    // One filter byte, then three bytes for each RGB pixel: a row of 1170 pixels takes 3511 bytes.
    const std::size_t scanlineBytes = 1 + image.width() * 3;
    const std::size_t length = scanlineBytes * image.height();
    // Left uninitialised: every byte is written before it is read, and a
    // frame's worth of zeroing would cost as much as compressing it.
    const auto scanlines = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    std::atomic<bool> failed{false};
    runRowParts(image.height(), threads, [&](int, std::size_t first, std::size_t last) {
      // An exception that left a part's thread would end the program, so it becomes a flag, atomic
      // because several parts may set it at once.
      try {
        platform::image::ScanlineMaker(image).make(first, last,
                                                   scanlines.get() + first * scanlineBytes);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    });
    if (failed) return false;

    // The bound is the worst case for `length` bytes, so the single call below cannot run out of
    // room.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), length);
    const auto compressed = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    const std::size_t size = libdeflate_zlib_compress(compressor.get(), scanlines.get(), length,
                                                      compressed.get(), bound);
    if (size == 0) return false;
    out.insert(out.end(), compressed.get(), compressed.get() + size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace bench
