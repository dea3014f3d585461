// Screenshot benchmark: the program's PNG writer against libpng at its
// defaults, on a simulated phone frame and on a harder, photo-like frame.
// Also times other ways of compressing the same scanlines (png/), which is
// how the program's own was chosen.
//
//   build/bench/screenshot-bench [repetitions]
//   SCREENSHOT_BENCH_ROWS=1 ...   only the table rows that scripts/bench shows
//   SCREENSHOT_BENCH_ONLY=TEXT    only the candidates whose names hold TEXT
//
// Speedup and size are against libpng's defaults on the same frame, by the
// median wall-clock time. The other programs of a shared machine show in the
// median; the fastest run and the CPU time show the work itself.

#include <libyuv/convert_argb.h>
#include <png.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/image/png_encoding.h"
#include "platform/image/png_writer.h"
#include "platform/image/zlib_stream.h"
#include "platform/sim/phone_screen.h"
#include "png/libdeflate_stream.h"
#include "png/zlib_pieces.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::image::IdatCompressor;

struct Result {
  double milliseconds;  // median, of wall-clock time
  double fastest;       // the shortest, which the other programs on the machine disturbed the least
  double cpu;           // median of the process's CPU time: the work, on whatever cores it ran
  long bytes;
};

double cpuMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The median of `repetitions` runs, or of fewer (at least 3) for a way that
// takes seconds.
Result measure(int repetitions, const std::string& path, const std::function<bool()>& save) {
  std::vector<double> times, cpu;
  const auto start = Clock::now();
  for (int i = 0; i < repetitions && (i < 3 || Clock::now() - start < std::chrono::seconds(5));
       ++i) {
    const auto begin = Clock::now();
    const double cpuBegin = cpuMilliseconds();
    if (!save()) {
      std::fprintf(stderr, "save failed\n");
      std::exit(1);
    }
    cpu.push_back(cpuMilliseconds() - cpuBegin);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  struct stat status {};
  ::stat(path.c_str(), &status);
  return {times[times.size() / 2], times.front(), cpu[cpu.size() / 2],
          static_cast<long>(status.st_size)};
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
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * 6);
  for (int row = 0; row < height; row += 2) {
    const int count = std::min(2, height - row);
    libyuv::NV21ToRGB24Matrix(
        image.plane(0) + row * image.bytesPerRow(0), static_cast<int>(image.bytesPerRow(0)),
        image.plane(1) + row / 2 * image.bytesPerRow(1), static_cast<int>(image.bytesPerRow(1)),
        rows.data(), width * 3, &libyuv::kYvuH709Constants, width, count);
    for (int i = 0; i < count; ++i) png_write_row(png, rows.data() + i * width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// One way of compressing, written to `path` as a plain file.
bool encodeTo(const platform::ImageBuffer& image, const IdatCompressor& compress,
              const std::string& path) {
  const auto png = platform::image::encodePng(image, compress);
  if (!png) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(png->data(), 1, png->size(), file) == png->size();
  return std::fclose(file) == 0 && written;
}

std::uint32_t mix(std::uint32_t value) {
  value ^= value >> 16;
  value *= 0x7FEB352D;
  value ^= value >> 15;
  value *= 0x846CA68B;
  return value ^ (value >> 16);
}

// A frame much harder to compress than a phone's screen, the same on every
// run: smooth gradients as in a photo's sky and skin, sensor-like noise on
// every pixel, and the hard edges of discs and bars.
void paintPhotoLike(platform::ImageBuffer& image) {
  const double width = static_cast<double>(image.width()),
               height = static_cast<double>(image.height());
  auto inDisc = [&](double x, double y) {
    int discs = 0;
    for (int i = 0; i < 12; ++i) {
      const double cx =
          width * (0.1 + 0.8 * (mix(static_cast<std::uint32_t>(3 * i)) % 1000) / 1000.0);
      const double cy =
          height * (0.1 + 0.8 * (mix(static_cast<std::uint32_t>(3 * i + 1)) % 1000) / 1000.0);
      const double radius =
          width * (0.05 + 0.15 * (mix(static_cast<std::uint32_t>(3 * i + 2)) % 1000) / 1000.0);
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius) ++discs;
    }
    return discs;
  };
  auto clampTo = [](double value, double low, double high) {
    return static_cast<std::uint8_t>(
        std::clamp(std::lround(value), std::lround(low), std::lround(high)));
  };
  for (std::size_t y = 0; y < image.height(); ++y) {
    std::uint8_t* luma = image.mutablePlane(0) + y * image.bytesPerRow(0);
    for (std::size_t x = 0; x < image.width(); ++x) {
      const double fx = static_cast<double>(x), fy = static_cast<double>(y);
      double value =
          126 + 60 * std::sin(fx * 0.004 + fy * 0.0021) + 25 * std::sin(fx * 0.013 - fy * 0.009);
      value += 30 * inDisc(fx, fy) - ((y / 97) % 5 == 0 && x % 331 < 40 ? 45 : 0);
      value += static_cast<double>(mix(static_cast<std::uint32_t>(y * image.width() + x)) % 13) - 6;
      luma[x] = clampTo(value, 16, 235);
    }
  }
  for (std::size_t y = 0; y < image.rows(1); ++y) {
    std::uint8_t* pairs = image.mutablePlane(1) + y * image.bytesPerRow(1);
    for (std::size_t pair = 0; pair < (image.width() + 1) / 2; ++pair) {
      const double fx = static_cast<double>(2 * pair), fy = static_cast<double>(2 * y);
      const int discs = inDisc(fx, fy);
      const auto noise = mix(static_cast<std::uint32_t>(0x9E3779B9u ^ (y * image.width() + pair)));
      pairs[2 * pair] =
          clampTo(128 + 30 * std::sin(fy * 0.003) - 12 * discs + static_cast<double>(noise % 7) - 3,
                  16, 240);
      pairs[2 * pair + 1] = clampTo(
          128 + 25 * std::cos(fx * 0.005) + 15 * discs + static_cast<double>((noise >> 8) % 7) - 3,
          16, 240);
    }
  }
}

struct Candidate {
  std::string name;
  IdatCompressor compress;
};

IdatCompressor zlib(int level, int strategy, int pieces) {
  if (pieces == 1)
    return [=](const platform::ImageBuffer& image, std::vector<std::uint8_t>& out) {
      return platform::image::appendZlibStream(image, level, strategy, out);
    };
  return [=](const platform::ImageBuffer& image, std::vector<std::uint8_t>& out) {
    return bench::appendZlibStreamInPieces(image, level, strategy, pieces, out);
  };
}

IdatCompressor libdeflate(int level, int threads) {
  return [=](const platform::ImageBuffer& image, std::vector<std::uint8_t>& out) {
    return bench::appendLibdeflateStream(image, level, threads, out);
  };
}

std::vector<Candidate> candidates() {
  std::vector<Candidate> list = {
      {"zlib 1 rle, 1 piece", zlib(1, Z_RLE, 1)},
      {"zlib 1 rle, 2 pieces", zlib(1, Z_RLE, 2)},
      {"zlib 1 default, 1 piece", zlib(1, Z_DEFAULT_STRATEGY, 1)},
      {"zlib 1 default, 2 pieces", zlib(1, Z_DEFAULT_STRATEGY, 2)},
      {"zlib 6 default, 2 pieces", zlib(6, Z_DEFAULT_STRATEGY, 2)},
  };
  for (int level = 1; level <= 12; ++level)
    list.push_back({"libdeflate " + std::to_string(level), libdeflate(level, 1)});
  for (int level : {1, 2, 4, 6})
    list.push_back({"libdeflate " + std::to_string(level) + ", rows on 2", libdeflate(level, 2)});
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 9;
  const std::string path = "/dev/shm/iphone-screen-bench.png";
  const auto writer = platform::image::pngWriter();
  const bool rows = std::getenv("SCREENSHOT_BENCH_ROWS") != nullptr;

  // Only the candidates whose names hold this text.
  const char* only = std::getenv("SCREENSHOT_BENCH_ONLY");

  if (!rows)
    std::printf("%-16s %-34s %8s %8s %8s %10s %8s %6s\n", "frame", "writer", "ms", "min ms",
                "cpu ms", "bytes", "speedup", "size");
  for (const bool photo : {false, true}) {
    for (auto [width, height] : {std::pair{1170, 2532}, {1290, 2796}}) {
      platform::ImageBuffer image(width, height);
      if (photo)
        paintPhotoLike(image);
      else
        platform::sim::paintPhoneScreen(image, 1234);
      const std::string frame =
          (photo ? "photo " : "phone ") + std::to_string(width) + "x" + std::to_string(height);

      const Result peer = measure(repetitions, path, [&] { return libpngDefaults(image, path); });
      const Result ours = measure(repetitions, path, [&] { return writer->write(image, path); });
      if (rows) {
        // Rows of the benchmarks' table: | figure | iphone-screen | libpng | ours/peer |.
        std::printf("| %-48s | %14.1f | %14.1f | %8.2f |\n",
                    ("screenshot " + frame + " (ms, median of " + std::to_string(repetitions) + ")")
                        .c_str(),
                    ours.milliseconds, peer.milliseconds, ours.milliseconds / peer.milliseconds);
        std::printf("| %-48s | %14.1f | %14.1f | %8.2f |\n",
                    ("screenshot " + frame + " file (kB)").c_str(),
                    static_cast<double>(ours.bytes) / 1000, static_cast<double>(peer.bytes) / 1000,
                    static_cast<double>(ours.bytes) / static_cast<double>(peer.bytes));
        continue;
      }
      auto row = [&](const std::string& name, Result result) {
        std::printf("%-16s %-34s %8.1f %8.1f %8.1f %10ld %7.2fx %5.2fx\n", frame.c_str(),
                    name.c_str(), result.milliseconds, result.fastest, result.cpu, result.bytes,
                    peer.milliseconds / result.milliseconds,
                    static_cast<double>(result.bytes) / static_cast<double>(peer.bytes));
        std::fflush(stdout);
      };
      row("libpng defaults", peer);
      row("iphone-screen PngWriter (chosen)", ours);
      for (const auto& candidate : candidates())
        if (only == nullptr || candidate.name.find(only) != std::string::npos)
          row(candidate.name, measure(repetitions, path,
                                      [&] { return encodeTo(image, candidate.compress, path); }));
    }
  }
  std::remove(path.c_str());
}
