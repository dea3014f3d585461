/*
 * Measures what each rung of the x264 effort ladder costs and yields. For each rung, a fresh
 * encoder takes the same frames unpaced, and its samples are kept in memory. Only after the last
 * encode are they decoded and compared with the source frames, so decoding never enters the
 * timings. The figures become four table rows per rung, with rung 0, the first one run, as the
 * base of the CPU ratio.
 */
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "parent/h264_decoder.h"
#include "platform/format_description.h"
#include "platform/x264/effort_ladder.h"
#include "platform/x264/open_encoder.h"
#include "screen/decoder_configuration.h"
#include "stream/effort_rows.h"
#include "stream/frames_file.h"
#include "stream/modes.h"
#include "stream/table.h"

namespace stream_bench {
namespace {

double processCpuSeconds() {
  // This clock sums the CPU time of all the process's threads, so a frame's CPU time can exceed
  // its wall time.
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct RungFigures {
  double cpu = 0, wall = 0;  // per frame, ms
  double bits = 0;           // per frame
  std::vector<double> ssim, psnr;
};

// The file's first `count` frames through an encoder opened at `rung`, as
// fast as it takes them: the process's CPU time and the wall time spent in
// x264 per frame (x264's slice threads included; reading the file not), and
// the quality of each frame decoded, measured after.
RungFigures encodeAtRung(const std::string& file, int width, int height, int count,
                         std::size_t rung) {
  RungFigures figures;
  const auto open = platform::x264::openEncoder(width, height, {}, rung);
  // If no encoder opens, the figures stay zero and the rung's rows still print.
  if (open == nullptr) return figures;
  const auto record = iphone_screen::avcC(*open->format);
  parent::H264Decoder decoder(record ? std::string(record->begin(), record->end()) : "");
  std::ifstream frames(file, std::ios::binary);
  const long inFile = framesIn(file, width, height);
  platform::ImageBuffer image(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
  std::vector<std::string> samples;
  for (int number = 0; number < count; ++number) {
    // A count above the file's length wraps round: with 100 frames in the file, number 249 reads
    // frame 49.
    if (!readFrame(frames, number % inFile, image)) break;
    x264_picture_t picture = platform::x264::pictureOf(image);
    picture.i_pts = number;
    x264_nal_t* nals = nullptr;
    int units = 0;
    x264_picture_t encoded;
    // The clocks are read after the frame is in memory and right around the encode call, which
    // keeps file reading out of both figures.
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const int bytes = x264_encoder_encode(open->encoder, &nals, &units, &picture, &encoded);
    figures.wall +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore)
            .count();
    figures.cpu += (processCpuSeconds() - cpuBefore) * 1000;
    if (bytes <= 0) continue;
    // x264 lays a frame's NAL units end to end, so the first payload pointer and the returned byte
    // count cover the whole sample. It is copied because the next encode call may reuse that
    // memory.
    samples.emplace_back(reinterpret_cast<char*>(nals[0].p_payload),
                         static_cast<std::size_t>(bytes));
    figures.bits += bytes * 8.0;
  }
  // At least 1, so that a run without samples divides by one and not by zero.
  const double encodedFrames = static_cast<double>(std::max<std::size_t>(1, samples.size()));
  figures.cpu /= encodedFrames;
  figures.wall /= encodedFrames;
  figures.bits /= encodedFrames;
  for (std::size_t number = 0; number < samples.size(); ++number) {
    const auto picture = decoder.decode(samples[number]);
    // A sample that cannot be decoded, or whose frame cannot be read, adds no quality value.
    if (!picture || !readFrame(frames, static_cast<long>(number) % inFile, image)) continue;
    figures.ssim.push_back(parent::ssim(*picture, image));
    figures.psnr.push_back(parent::psnr(*picture, image));
  }
  return figures;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double value : values) sum += value;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace

int rungs(const std::string& file, int width, int height, int count) {
  // A file with no whole frame must stop here, since encodeAtRung takes frame numbers modulo the
  // file's frame count.
  if (count < 1 || framesIn(file, width, height) < 1 || width % 2 != 0 || height % 2 != 0) {
    std::fprintf(stderr, "rungs: %s holds no whole %dx%d frame (even sizes only)\n", file.c_str(),
                 width, height);
    return 1;
  }
  const auto& ladder = platform::x264::effortLadder();
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  double topCpu = 0;
  for (std::size_t rung = 0; rung < ladder.size(); ++rung) {
    const auto figures = encodeAtRung(file, width, height, count, rung);
    if (rung == 0) topCpu = figures.cpu;
    const std::string what =
        "rung " + std::to_string(rung) + " (" + ladder[rung].name + ") " + size + ": ";
    // The peer column shows the cost listed in the ladder, the ratio column the one measured: 6 ms
    // against 8 ms at rung 0 gives 0.75.
    row(what + "CPU per frame (ms) / against rung 0", format("%.2f", figures.cpu),
        format("%.2f", ladder[rung].cost), format("%.2f", topCpu > 0 ? figures.cpu / topCpu : 0));
    row(what + "time in x264 per frame (ms)", format("%.2f", figures.wall), "", "");
    row(what + "SSIM (mean / lowest), PSNR (dB)", quality(figures.ssim),
        format("%.1f", mean(figures.psnr)), "");
    row(what + "kbit per frame", format("%.0f", figures.bits / 1000), "", "");
  }
  return 0;
}

}  // namespace stream_bench
