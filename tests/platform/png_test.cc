// PNG files from frames, written for real and read back with libspng.

#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/image/spng_writer.h"
#include "platform/image/whole_file.h"
#include "platform/sim/phone_screen.h"
#include "support/temporary_directory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // R, G, B
};

std::optional<Rgb> readPng(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  spng_ctx* context = spng_ctx_new(0);
  spng_set_png_buffer(context, bytes.data(), bytes.size());
  spng_ihdr header;
  std::size_t size = 0;
  std::optional<Rgb> image;
  if (spng_get_ihdr(context, &header) == 0 && spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0) {
    Rgb rgb{static_cast<int>(header.width), static_cast<int>(header.height), std::vector<std::uint8_t>(size)};
    if (spng_decode_image(context, rgb.pixels.data(), size, SPNG_FMT_RGB8, 0) == 0) image = std::move(rgb);
  }
  spng_ctx_free(context);
  return image;
}

// What the phone showed at (x, y): the frame's Y'CbCr through the BT.709
// video-range equations, worked out here independently of libyuv.
std::array<double, 3> sourceRgb(const ImageBuffer& image, std::size_t x, std::size_t y) {
  const double luma = image.plane(0)[y * image.bytesPerRow(0) + x];
  const std::uint8_t* pair = image.plane(1) + y / 2 * image.bytesPerRow(1) + x / 2 * 2;
  const double cb = pair[0] - 128.0, cr = pair[1] - 128.0;
  const double scaled = (luma - 16) * 255 / 219;
  const double chroma = 255.0 / 224;
  const double r = scaled + 1.5748 * chroma * cr;
  const double g = scaled - (0.2126 * 1.5748 / 0.7152) * chroma * cr - (0.0722 * 1.8556 / 0.7152) * chroma * cb;
  const double b = scaled + 1.8556 * chroma * cb;
  return {std::clamp(r, 0.0, 255.0), std::clamp(g, 0.0, 255.0), std::clamp(b, 0.0, 255.0)};
}

class PngTest : public testing::Test {
 protected:
  std::string at(const std::string& name) const { return (directory / name).string(); }
  // Files that a save left behind besides the ones the test made.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      if (entry.path().filename().string().starts_with(".iphone-screen-")) names.push_back(entry.path().string());
    return names;
  }
  static void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string readText(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  }

  testing_support::TemporaryDirectory temporary{"png"};
  const fs::path directory = temporary.path();
  std::shared_ptr<PngWriter> writer = image::pngWriter();
};

TEST_F(PngTest, TheFileHoldsTheWholeFrameInTheColoursThePhoneShowed) {
  for (auto [width, height] : {std::pair{1170, 2532}, {641, 481}, {1, 1}}) {
    ImageBuffer frame(width, height);
    sim::paintPhoneScreen(frame, 77);
    const std::string path = at("shot.png");
    ASSERT_TRUE(writer->write(frame, path));

    const auto decoded = readPng(path);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, width);
    ASSERT_EQ(decoded->height, height);
    double worst = 0, total = 0;
    std::size_t count = 0;
    for (std::size_t y = 0; y < frame.height(); y += 3) {
      for (std::size_t x = 0; x < frame.width(); x += 2) {
        const auto expected = sourceRgb(frame, x, y);
        for (int c = 0; c < 3; ++c) {
          const double difference = std::abs(decoded->pixels[(y * frame.width() + x) * 3 + c] - expected[c]);
          worst = std::max(worst, difference);
          total += difference;
          ++count;
        }
      }
    }
    // libyuv's 8-bit converters hold the Cb-to-blue factor at 2.0 where
    // BT.709 has 2.112, so the most saturated blues and yellows are off by
    // up to 12 levels; every other colour is within rounding.
    EXPECT_LE(worst, 13.0) << width << "x" << height << ": the largest difference from the source colours";
    EXPECT_LE(total / static_cast<double>(count), 1.0) << width << "x" << height << ": the mean difference";
  }
}

TEST_F(PngTest, EveryFailureIsAnsweredFalseAndLeavesThePathAsItWas) {
  ImageBuffer frame(64, 64);
  sim::paintPhoneScreen(frame, 1);
  writeText(at("locked.png"), "before");
  ::chmod(at("locked.png").c_str(), 0444);
  fs::create_directory(at("folder.png"));

  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"a directory that does not exist", at("missing/shot.png")},
      {"a path naming a directory", at("folder.png")},
      {"a read-only file", at("locked.png")},
      {"the empty path", ""},
      {"a path longer than the system allows", at(std::string(5000, 'n') + ".png")},
      {"a name longer than the system allows", at(std::string(300, 'n') + ".png")},
  };
  for (const auto& c : cases) EXPECT_FALSE(writer->write(frame, c.path)) << c.what;
  EXPECT_EQ(readText(at("locked.png")), "before");
  EXPECT_TRUE(fs::is_directory(at("folder.png")));
  EXPECT_FALSE(fs::exists(at("missing")));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(PngTest, AFailedWriteKeepsTheFileThatWasThere) {
  writeText(at("shot.png"), "before");
  EXPECT_FALSE(image::writeWholeFile(at("shot.png"), [](std::FILE* file) {
    std::fputs("half a picture", file);
    return false;
  }));
  EXPECT_EQ(readText(at("shot.png")), "before");
  EXPECT_FALSE(image::writeWholeFile(at("new.png"), [](std::FILE*) { return false; }));
  EXPECT_FALSE(fs::exists(at("new.png")));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  EXPECT_TRUE(image::writeWholeFile(at("shot.png"), [](std::FILE* file) { return std::fputs("after", file) >= 0; }));
  EXPECT_EQ(readText(at("shot.png")), "after");
}

TEST_F(PngTest, ASymbolicLinkIsFollowed) {
  writeText(at("target.png"), "before");
  fs::create_symlink(at("target.png"), at("link.png"));
  ImageBuffer frame(16, 16);
  ASSERT_TRUE(writer->write(frame, at("link.png")));
  EXPECT_TRUE(fs::is_symlink(at("link.png")));
  ASSERT_TRUE(readPng(at("target.png")).has_value());
}

}  // namespace
}  // namespace platform
