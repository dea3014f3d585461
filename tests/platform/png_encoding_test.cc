// The PNG encoder, with the program's compression and with every other way
// the screenshot benchmark measures, decoded again with libspng: each must
// give back exactly the pixels that libyuv makes of the frame.

#include "platform/image/png_encoding.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/png_scanlines.h"
#include "platform/image/zlib_stream.h"
#include "platform/sim/phone_screen.h"
#ifdef IPHONE_SCREEN_BENCH_CANDIDATES
#include "png/libdeflate_stream.h"
#include "png/zlib_pieces.h"
#endif

namespace platform {
namespace {

using image::IdatCompressor;

struct Rgb {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // R, G, B
};

// libspng checks every chunk's CRC and the zlib stream's Adler-32.
std::optional<Rgb> decodePng(const std::vector<std::uint8_t>& png) {
  spng_ctx* context = spng_ctx_new(0);
  spng_set_png_buffer(context, png.data(), png.size());
  spng_ihdr header;
  std::size_t size = 0;
  std::optional<Rgb> decoded;
  if (spng_get_ihdr(context, &header) == 0 &&
      spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0) {
    Rgb rgb{header.width, header.height, std::vector<std::uint8_t>(size)};
    if (spng_decode_image(context, rgb.pixels.data(), size, SPNG_FMT_RGB8, 0) == 0)
      decoded = std::move(rgb);
  }
  spng_ctx_free(context);
  return decoded;
}

// The whole frame through libyuv in one call, as R, G, B.
std::vector<std::uint8_t> expectedRgb(const ImageBuffer& frame) {
  std::vector<std::uint8_t> rgb(frame.width() * frame.height() * 3);
  libyuv::NV21ToRGB24Matrix(frame.plane(0), static_cast<int>(frame.bytesPerRow(0)), frame.plane(1),
                            static_cast<int>(frame.bytesPerRow(1)), rgb.data(),
                            static_cast<int>(frame.width() * 3),
                            frame.matrix() == ColourMatrix::bt709 ? &libyuv::kYvuH709Constants
                                                                  : &libyuv::kYvuI601Constants,
                            static_cast<int>(frame.width()), static_cast<int>(frame.height()));
  return rgb;
}

std::uint32_t mix(std::uint64_t value) {
  value ^= value >> 31;
  value *= 0x9E3779B97F4A7C15u;
  return static_cast<std::uint32_t>(value >> 32);
}

enum class Picture { phone, noise, chromaStripes };

// Frames that take each of the encoder's paths: the phone's screen (mostly
// repeated rows and flat runs), noise (no row like another), and rows whose
// luma is all the same while the chroma changes every second row, which a
// repeat check that forgot the chroma would get wrong.
std::unique_ptr<ImageBuffer> paint(Picture picture, std::size_t width, std::size_t height,
                                   ColourMatrix matrix) {
  auto painted = std::make_unique<ImageBuffer>(width, height, matrix);
  ImageBuffer& frame = *painted;
  if (picture == Picture::phone) {
    sim::paintPhoneScreen(frame, 42);
    return painted;
  }
  for (std::size_t y = 0; y < frame.rows(0); ++y)
    for (std::size_t x = 0; x < width; ++x)
      frame.mutablePlane(0)[y * frame.bytesPerRow(0) + x] =
          picture == Picture::noise ? static_cast<std::uint8_t>(16 + mix(y * width + x) % 220)
                                    : 120;
  for (std::size_t y = 0; y < frame.rows(1); ++y)
    for (std::size_t x = 0; x < (width + 1) / 2 * 2; ++x)
      frame.mutablePlane(1)[y * frame.bytesPerRow(1) + x] =
          picture == Picture::noise ? static_cast<std::uint8_t>(16 + mix(~(y * width + x)) % 225)
                                    : static_cast<std::uint8_t>(40 + (y * 37 + x % 2 * 90) % 180);
  return painted;
}

struct Way {
  std::string name;
  // None: the program's own compression.
  IdatCompressor compress;
};

std::optional<std::vector<std::uint8_t>> encode(const ImageBuffer& frame, const Way& way) {
  return way.compress ? image::encodePng(frame, way.compress) : image::encodePng(frame);
}

IdatCompressor zlib(int level, int strategy) {
  return [=](const ImageBuffer& frame, std::vector<std::uint8_t>& out) {
    return image::appendZlibStream(frame, level, strategy, out);
  };
}

std::vector<Way> ways() {
  std::vector<Way> all = {
      {"the program's", nullptr},
      {"zlib 6 default", zlib(6, Z_DEFAULT_STRATEGY)},
      {"zlib 0 (stored)", zlib(0, Z_DEFAULT_STRATEGY)},
      {"zlib 1 filtered", zlib(1, Z_FILTERED)},
  };
#ifdef IPHONE_SCREEN_BENCH_CANDIDATES
  // The benchmark's: pieces cut at odd row counts, and libdeflate.
  struct Pieces {
    int level, strategy, pieces;
  };
  for (const Pieces way : {Pieces{1, Z_RLE, 2}, Pieces{6, Z_DEFAULT_STRATEGY, 3},
                           Pieces{0, Z_DEFAULT_STRATEGY, 2}, Pieces{1, Z_FILTERED, 5}})
    all.push_back(
        {"zlib " + std::to_string(way.level) + ", " + std::to_string(way.pieces) + " pieces",
         [way](const ImageBuffer& frame, std::vector<std::uint8_t>& out) {
           return bench::appendZlibStreamInPieces(frame, way.level, way.strategy, way.pieces, out);
         }});
  struct Libdeflate {
    int level, threads;
  };
  for (const Libdeflate way :
       {Libdeflate{1, 1}, Libdeflate{6, 2}, Libdeflate{12, 3}, Libdeflate{0, 1}})
    all.push_back(
        {"libdeflate " + std::to_string(way.level) + ", rows on " + std::to_string(way.threads),
         [way](const ImageBuffer& frame, std::vector<std::uint8_t>& out) {
           return bench::appendLibdeflateStream(frame, way.level, way.threads, out);
         }});
#endif
  return all;
}

TEST(PngEncoding, EveryWayDecodesToExactlyThePixelsOfTheFrame) {
  struct Size {
    std::size_t width, height;
  };
  // 1x1 and single rows and columns; odd heights that cut into pieces of odd
  // row counts (5 rows in 2 pieces: 2 and 3; 7 in 3: 2, 2 and 3); more rows
  // than a strip of the zlib path holds, so that pieces span several strips.
  const Size sizes[] = {{1, 1}, {1, 2}, {2, 1}, {5, 1},  {1, 7},
                        {3, 5}, {7, 3}, {4, 7}, {33, 9}, {641, 481}};
  for (const auto picture : {Picture::phone, Picture::noise, Picture::chromaStripes}) {
    for (const auto size : sizes) {
      for (const auto matrix : {ColourMatrix::bt709, ColourMatrix::bt601}) {
        const auto painted = paint(picture, size.width, size.height, matrix);
        const ImageBuffer& frame = *painted;
        const auto expected = expectedRgb(frame);
        for (const auto& way : ways()) {
          SCOPED_TRACE(testing::Message() << way.name << ", picture " << static_cast<int>(picture)
                                          << ", " << size.width << "x" << size.height << ", matrix "
                                          << static_cast<int>(matrix));
          const auto png = encode(frame, way);
          ASSERT_TRUE(png.has_value());
          const auto decoded = decodePng(*png);
          ASSERT_TRUE(decoded.has_value());
          EXPECT_EQ(decoded->width, size.width);
          EXPECT_EQ(decoded->height, size.height);
          // Not EXPECT_EQ on the vectors: a failure would print megabytes.
          EXPECT_TRUE(decoded->pixels == expected) << "the decoded pixels differ from libyuv's";
        }
      }
    }
  }
}

TEST(PngEncoding, AScanlineIsTheSameHoweverTheRowsAreGrouped) {
  // Pieces and strips each make their own rows; a row's filter must not
  // depend on what the maker did before (an UP or PAETH row needs the real
  // row above, not whatever the maker last held).
  for (const auto picture : {Picture::phone, Picture::noise, Picture::chromaStripes}) {
    const auto painted = paint(picture, 61, 45, ColourMatrix::bt709);
    const ImageBuffer& frame = *painted;
    image::ScanlineMaker whole(frame);
    const std::size_t bytes = whole.scanlineBytes();
    std::vector<std::uint8_t> expected(bytes * 45), grouped(bytes * 45);
    whole.make(0, 45, expected.data());

    image::ScanlineMaker maker(frame);
    for (const auto& [first, last] :
         {std::pair<std::size_t, std::size_t>{30, 45}, {7, 8}, {0, 7}, {21, 30}, {8, 21}})
      maker.make(first, last, grouped.data() + first * bytes);
    for (std::size_t row = 0; row < 45; ++row)
      EXPECT_TRUE(std::equal(expected.begin() + row * bytes, expected.begin() + (row + 1) * bytes,
                             grouped.begin() + row * bytes))
          << "picture " << static_cast<int>(picture) << ", row " << row;
  }
}

TEST(PngEncoding, AWrongChecksumIsCaughtByTheDecoder) {
  // The Adler-32 of the scanlines, counted strip by strip, is the last 4
  // bytes of the IDAT data, just before the IDAT's CRC and the IEND chunk. A
  // decoder that did not check it would make the round trip above blind to
  // a wrong count (or a wrong join of the benchmark's pieces).
  const auto painted = paint(Picture::noise, 64, 31, ColourMatrix::bt709);
  const ImageBuffer& frame = *painted;
  auto png = image::encodePng(frame);
  ASSERT_TRUE(png.has_value());
  ASSERT_TRUE(decodePng(*png).has_value());
  const std::size_t adler = png->size() - 12 - 4 - 4;
  (*png)[adler] ^= 0x01;
  // Keep the chunk's CRC right, so that only the Adler-32 is wrong.
  const std::size_t idat = 8 + 25;
  const std::size_t length = png->size() - 12 - 4 - idat - 8;
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, png->data() + idat + 4, static_cast<uInt>(length + 4)));
  for (int i = 0; i < 4; ++i)
    (*png)[idat + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  EXPECT_FALSE(decodePng(*png).has_value());
}

TEST(PngEncoding, AnEmptyImageIsRefused) {
  for (const auto& way : ways()) {
    EXPECT_FALSE(encode(ImageBuffer(0, 0), way).has_value()) << way.name;
    EXPECT_FALSE(encode(ImageBuffer(0, 4), way).has_value()) << way.name;
    EXPECT_FALSE(encode(ImageBuffer(4, 0), way).has_value()) << way.name;
  }
}

}  // namespace
}  // namespace platform
