// Screenshot benchmark: the program's PNG writer against libpng at its
// defaults, on the same phone-like frames. Also tries other compression
// choices, which is how the program's own was picked.
//
//   build/bench/screenshot-bench [repetitions]

#include <png.h>
#include <spng.h>
#include <sys/stat.h>
#include <zlib.h>

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/image/png_encoding.h"
#include "platform/image/spng_writer.h"
#include "platform/sim/phone_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double milliseconds;  // median
  long bytes;
};

Result measure(int repetitions, const std::string& path, const std::function<bool()>& save) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = Clock::now();
    if (!save()) {
      std::fprintf(stderr, "save failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  struct stat status {};
  ::stat(path.c_str(), &status);
  return {times[times.size() / 2], static_cast<long>(status.st_size)};
}

// libpng with every setting at its default, fed the same RGB rows.
bool libpngDefaults(const platform::ImageBuffer& image, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  const int width = static_cast<int>(image.width()), height = static_cast<int>(image.height());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * 6);
  for (int row = 0; row < height; row += 2) {
    const int count = std::min(2, height - row);
    libyuv::NV21ToRGB24Matrix(image.plane(0) + row * image.bytesPerRow(0), static_cast<int>(image.bytesPerRow(0)),
                              image.plane(1) + row / 2 * image.bytesPerRow(1), static_cast<int>(image.bytesPerRow(1)),
                              rows.data(), width * 3, &libyuv::kYvuH709Constants, width, count);
    for (int i = 0; i < count; ++i) png_write_row(png, rows.data() + i * width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 9;
  const std::string path = "/dev/shm/iphone-screen-bench.png";
  const auto writer = platform::image::pngWriter();

  const bool rows = std::getenv("SCREENSHOT_BENCH_ROWS") != nullptr;
  if (!rows) std::printf("%-10s %-34s %9s %10s %8s %8s\n", "frame", "writer", "ms", "bytes", "speedup", "size");
  for (auto [width, height] : {std::pair{1170, 2532}, {1290, 2796}}) {
    platform::ImageBuffer image(width, height);
    platform::sim::paintPhoneScreen(image, 1234);
    const std::string frame = std::to_string(width) + "x" + std::to_string(height);

    const Result peer = measure(repetitions, path, [&] { return libpngDefaults(image, path); });
    if (rows) {
      // Rows of the benchmarks' table: | figure | iphone-screen | libpng | ours/peer |.
      const Result ours = measure(repetitions, path, [&] { return writer->write(image, path); });
      std::printf("| %-48s | %14.1f | %14.1f | %8.2f |\n",
                  ("screenshot " + frame + " (ms, median of " + std::to_string(repetitions) + ")").c_str(),
                  ours.milliseconds, peer.milliseconds, ours.milliseconds / peer.milliseconds);
      std::printf("| %-48s | %14.1f | %14.1f | %8.2f |\n", ("screenshot " + frame + " file (kB)").c_str(),
                  static_cast<double>(ours.bytes) / 1000, static_cast<double>(peer.bytes) / 1000,
                  static_cast<double>(ours.bytes) / static_cast<double>(peer.bytes));
      continue;
    }
    auto row = [&](const char* name, Result result) {
      std::printf("%-10s %-34s %9.1f %10ld %7.2fx %7.2fx\n", frame.c_str(), name, result.milliseconds, result.bytes,
                  peer.milliseconds / result.milliseconds, static_cast<double>(result.bytes) / static_cast<double>(peer.bytes));
    };
    row("libpng defaults", peer);
    row("iphone-screen savePng", measure(repetitions, path, [&] { return writer->write(image, path); }));

    struct Choice {
      const char* name;
      platform::image::PngCompression compression;
    };
    const Choice choices[] = {
        {"level 1, default, screen", {1, Z_DEFAULT_STRATEGY, platform::image::screenFilters}},
        {"level 1, rle, screen", {1, Z_RLE, platform::image::screenFilters}},
        {"level 2, default, screen", {2, Z_DEFAULT_STRATEGY, platform::image::screenFilters}},
        {"level 4, default, screen", {4, Z_DEFAULT_STRATEGY, platform::image::screenFilters}},
        {"level 6, default, screen", {6, Z_DEFAULT_STRATEGY, platform::image::screenFilters}},
        {"level 1, filtered, screen", {1, Z_FILTERED, platform::image::screenFilters}},
        {"level 4, filtered, screen", {4, Z_FILTERED, platform::image::screenFilters}},
        {"level 1, rle, sub+up", {1, Z_RLE, SPNG_FILTER_CHOICE_SUB | SPNG_FILTER_CHOICE_UP}},
        {"level 1, rle, up", {1, Z_RLE, SPNG_FILTER_CHOICE_UP}},
        {"level 1, rle, sub", {1, Z_RLE, SPNG_FILTER_CHOICE_SUB}},
        {"level 1, rle, none", {1, Z_RLE, SPNG_FILTER_CHOICE_NONE}},
        {"level 1, default, sub+up", {1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_SUB | SPNG_FILTER_CHOICE_UP}},
        {"level 1, default, up", {1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_UP}},
        {"level 1, filtered, all", {1, Z_FILTERED, SPNG_FILTER_CHOICE_ALL}},
        {"level 3, default, up", {3, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_UP}},
        {"level 6, filtered, all", {6, Z_FILTERED, SPNG_FILTER_CHOICE_ALL}},
    };
    if (std::getenv("SCREENSHOT_BENCH_CHOICES") != nullptr) {
      for (const auto& choice : choices) {
        row(choice.name, measure(repetitions, path, [&] {
              std::FILE* file = std::fopen(path.c_str(), "wb");
              const bool ok = platform::image::encodePng(image, file, choice.compression);
              return std::fclose(file) == 0 && ok;
            }));
      }
    }
  }
  std::remove(path.c_str());
}
