/*
 * Runs libx264 by itself at 60 fps, as the peer for the program's paced run. encoderAlone starts
 * the bench's executable again in x264-alone mode, and encodeAlone does the work in that process:
 * it warms x264 up, encodes each frame when it falls due, skips frames it is late for, and
 * measures quality afterwards. The two meet only in the text on standard output: a line of five
 * numbers, then the latencies, then the SSIM values. Both sides must change together if that
 * layout does.
 */
#include "stream/x264_alone.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "parent/child_process.h"
#include "parent/h264_decoder.h"
#include "platform/format_description.h"
#include "platform/x264/x264_parameters.h"
#include "screen/decoder_configuration.h"
#include "stream/frames_file.h"
#include "stream/table.h"

namespace stream_bench {

namespace {

using Clock = std::chrono::steady_clock;

// What the program pays before the phone streams, the peer pays before its
// clock starts: libx264's first encoder in a process pages its code in and
// makes its tables on its first frames, and the program has a throwaway
// 128x128 encoder encode three frames for it (x264_compression.cc).
void warmUpX264() {
  x264_param_t parameters;
  // A failure here only skips the warm-up; the measured run still goes ahead.
  if (!platform::x264::makeParameters(parameters, 128, 128, platform::encoding::EncoderSettings{}))
    return;
  x264_t* encoder = x264_encoder_open(&parameters);
  if (encoder == nullptr) return;
  // NV12 takes 12 bits per pixel: 16384 bytes of luma, then 8192 of interleaved chroma.
  std::vector<std::uint8_t> image(128 * 128 * 3 / 2);
  for (int frame = 0; frame < 3; ++frame) {
    // Most bytes shift by 7 from one frame to the next, so no frame repeats the one before it.
    for (std::size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<std::uint8_t>(i % 7 == 0 ? i : i / 128 * 3 + frame * 7);
    x264_picture_t picture, encoded;
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_NV12;
    picture.img.i_plane = 2;
    picture.img.plane[0] = image.data();
    picture.img.plane[1] = image.data() + 128 * 128;
    picture.img.i_stride[0] = picture.img.i_stride[1] = 128;
    picture.i_pts = frame;
    x264_nal_t* units = nullptr;
    int count = 0;
    x264_encoder_encode(encoder, &units, &count, &picture, &encoded);
  }
  x264_encoder_close(encoder);
}

// The AVC decoder configuration record of `encoder`'s stream, as the
// program sends it.
std::string configurationRecord(x264_t* encoder) {
  x264_nal_t* nals = nullptr;
  int count = 0;
  // On failure the record is empty.
  if (x264_encoder_headers(encoder, &nals, &count) < 0) return {};
  std::vector<std::vector<std::uint8_t>> sets;
  // The outer loop puts the sequence parameter sets ahead of the picture parameter sets and leaves
  // out other units. Each payload begins with a 4-byte prefix that is not part of the set, so a
  // 24-byte payload gives a 20-byte set.
  for (int type : {NAL_SPS, NAL_PPS})
    for (int i = 0; i < count; ++i)
      if (nals[i].i_type == type && nals[i].i_payload > 4)
        sets.emplace_back(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
  const auto record = iphone_screen::avcC(platform::H264FormatDescription(std::move(sets), 4));
  return record ? std::string(record->begin(), record->end()) : std::string();
}

}  // namespace

int encodeAlone(const std::string& file, int width, int height, double seconds) {
  // Written as !(seconds > 0) so that NaN is refused along with zero and negative values.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || !(seconds > 0)) {
    std::fprintf(stderr, "x264-alone: bad size %dx%d or seconds %g\n", width, height, seconds);
    return 1;
  }
  // Used as a modulus when frames are read, so it must be at least 1.
  const long replayed = framesIn(file, width, height);
  if (replayed < 1) {
    std::fprintf(stderr, "x264-alone: %s holds no whole %dx%d frame\n", file.c_str(), width,
                 height);
    return 1;
  }
  warmUpX264();
  // 4:2:0 chroma needs even sizes: 1179 becomes 1180, while 1180 stays.
  const int evenWidth = width + (width & 1), evenHeight = height + (height & 1);
  Paced result;
  x264_param_t parameters;
  if (!platform::x264::makeParameters(parameters, evenWidth, evenHeight,
                                      platform::encoding::EncoderSettings{}))
    return 1;
  x264_t* encoder = x264_encoder_open(&parameters);
  if (encoder == nullptr) return 1;
  const auto record = configurationRecord(encoder);
  // Each frame encoded and its number, for their quality once the run is
  // over.
  std::vector<std::pair<long, std::string>> encodedFrames;

  // The file's rows are packed: Y' rows of width bytes, then CbCr rows of
  // evenWidth bytes; the picture's rows are evenWidth apart.
  const std::size_t chromaRows = static_cast<std::size_t>(evenHeight / 2);
  // A 5x3 file frame has 15 luma bytes and two chroma rows of 6, 27 in all. Padded to 6x4, its
  // picture takes 24 + 12 = 36.
  const std::size_t frameBytes =
      static_cast<std::size_t>(width) * height + static_cast<std::size_t>(evenWidth) * chromaRows;
  const std::size_t lumaBytes = static_cast<std::size_t>(evenWidth) * evenHeight;
  std::ifstream frames(file, std::ios::binary);
  const bool even = evenWidth == width && evenHeight == height;
  std::vector<char> packed(even ? 0 : frameBytes);  // odd sizes only: read here, then padded
  std::vector<char> image(lumaBytes + static_cast<std::size_t>(evenWidth) * chromaRows);
  const auto readFrame = [&](long number) {
    // An earlier read that failed would otherwise make the seek fail too.
    frames.clear();
    frames.seekg(static_cast<std::streamoff>(number % replayed) *
                 static_cast<std::streamoff>(frameBytes));
    char* into = even ? image.data() : packed.data();
    if (!frames.read(into, static_cast<std::streamsize>(frameBytes))) return false;
    if (even) return true;
    // Padding repeats the edge: at 5x3, row 3 is a copy of row 2, and each row's sixth byte a copy
    // of its fifth.
    for (int row = 0; row < evenHeight; ++row) {
      char* to = image.data() + static_cast<std::size_t>(row) * evenWidth;
      std::memcpy(to, packed.data() + static_cast<std::size_t>(std::min(row, height - 1)) * width,
                  static_cast<std::size_t>(width));
      to[evenWidth - 1] = to[width - 1];
    }
    // The file's chroma rows already have the even width, so they are copied as one block.
    std::memcpy(image.data() + lumaBytes, packed.data() + static_cast<std::size_t>(width) * height,
                static_cast<std::size_t>(evenWidth) * chromaRows);
    return true;
  };

  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));
  const long total = static_cast<long>(seconds * 60);
  // The 50 ms lead leaves time to read the first frame before it falls due.
  const auto start = Clock::now() + std::chrono::milliseconds(50);
  long number = 0;
  while (number < total) {
    // The newest frame due by now, or the next one if none is.
    const auto now = Clock::now();
    // Whole periods since the start: 40 ms in, frame 2 is due. The cap at total - 1 keeps the last
    // frame from being skipped.
    const long due =
        now < start ? 0 : std::min(total - 1, static_cast<long>((now - start) / period));
    if (due > number) {
      result.dropped += due - number;
      // Counts only the skipped numbers below 30, the first half second. Going from 28 to 33 drops
      // 5 frames, 2 of them at the start.
      result.droppedAtStart += std::max(0L, std::min(due, 30L) - number);
      number = due;
    }
    const auto dueAt = start + number * period;
    const auto readFrom = Clock::now();
    if (!readFrame(number)) break;
    const auto read = Clock::now();
    std::this_thread::sleep_until(dueAt);
    // Latency is counted from inHand. With a frame due at 100 ms, a read from 98 to 103 puts it in
    // hand at 103. A read from 104 to 106, begun late because the previous encode overran, gives
    // 102, so those 4 ms of delay still count as latency.
    const auto woken = Clock::now();
    // In hand: when it fell due, later by what the peer spent after that
    // on reading it, or on waking for it.
    const auto inHand =
        read < dueAt ? std::max(dueAt, woken) : dueAt + (read - std::max(readFrom, dueAt));

    x264_picture_t picture, encoded;
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_NV12;
    picture.img.i_plane = 2;
    picture.img.plane[0] = reinterpret_cast<std::uint8_t*>(image.data());
    picture.img.plane[1] = reinterpret_cast<std::uint8_t*>(image.data()) + lumaBytes;
    picture.img.i_stride[0] = picture.img.i_stride[1] = evenWidth;
    picture.i_pts = number * (platform::x264::timescale / 60);  // as the program times frames
    x264_nal_t* units = nullptr;
    int count = 0;
    const int bytes = x264_encoder_encode(encoder, &units, &count, &picture, &encoded);
    if (bytes < 0) break;
    // One latency for each frame handed to the encoder, even if no bytes came out. Every number is
    // thus either dropped or timed, which encoderAlone checks.
    result.latencies.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - inHand).count());
    if (bytes > 0)
      encodedFrames.emplace_back(number, std::string(reinterpret_cast<char*>(units[0].p_payload),
                                                     static_cast<std::size_t>(bytes)));
    ++number;
  }
  x264_encoder_close(encoder);
  // The loop stopped early. A failed read leaves the stream in a failed state, which tells it from
  // a failed encode.
  if (number < total) {
    std::fprintf(stderr, "x264-alone: frame %ld could not be %s\n", number,
                 frames ? "encoded" : "read");
    return 1;
  }
  // What was sent, against the frames it shows, as the program's run
  // measures it.
  parent::H264Decoder decoder(record);
  std::ifstream source(file, std::ios::binary);
  platform::ImageBuffer frame(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
  // Samples that do not decode add no value, so there can be fewer SSIM values than latencies; the
  // first output line gives both counts.
  for (const auto& [sent, bytes] : encodedFrames) {
    const auto decoded = decoder.decode(bytes);
    if (decoded && stream_bench::readFrame(source, sent % replayed, frame))
      result.ssim.push_back(parent::ssim(*decoded, frame));
  }
  std::printf("%ld %ld %ld %zu %zu\n", result.dropped, result.droppedAtStart, number,
              result.latencies.size(), result.ssim.size());
  for (const double value : result.latencies) std::printf("%.3f\n", value);
  for (const double value : result.ssim) std::printf("%.6f\n", value);
  return 0;
}

// Returns nothing if the child fails or its output does not add up. For a 10 s run the child gets
// 160 s: ten times the run plus a minute. The 17 digits carry `seconds` over exactly, so both
// processes mean the same run length.
std::optional<Paced> encoderAlone(const std::string& file, int width, int height, double seconds) {
  parent::ChildProcess child(
      parent::besideThisProgram("stream-bench"),
      {"x264-alone", file, std::to_string(width), std::to_string(height), format("%.17g", seconds)},
      {});
  child.closeInput();
  // Decoding and measuring every frame it sent takes longer than the run.
  const auto finished = child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::duration<double>(seconds * 10)) +
                                   std::chrono::minutes(1));
  if (finished.status != 0) {
    const std::string how = finished.timedOut ? "ran past its time"
                            : finished.signal != 0
                                ? "ended by signal " + std::to_string(finished.signal)
                                : "exited with " + std::to_string(finished.status);
    std::fprintf(stderr, "x264-alone %s\n%s", how.c_str(), finished.standardError.c_str());
    return std::nullopt;
  }
  // Only the drops, the frames reached, the latencies and the SSIM are filled in; the other fields
  // keep their defaults.
  Paced result;
  std::istringstream lines(finished.standardOutput);
  std::size_t latencies = 0, qualities = 0;
  lines >> result.dropped >> result.droppedAtStart >> result.reached >> latencies >> qualities;
  double value;
  for (std::size_t i = 0; i < latencies && lines >> value; ++i) result.latencies.push_back(value);
  for (std::size_t i = 0; i < qualities && lines >> value; ++i) result.ssim.push_back(value);
  // One more read must hit the end of the text, which rejects surplus values and stray words,
  // while the counts reject output cut short. The frames must also add up: 600 reached with 4
  // dropped needs 596 latencies.
  if (!(lines >> value).eof() || result.latencies.size() != latencies ||
      result.ssim.size() != qualities || result.latencies.empty() ||
      result.reached != result.dropped + static_cast<long>(result.latencies.size())) {
    std::fprintf(stderr, "x264-alone: output out of order\n");
    return std::nullopt;
  }
  return result;
}
}  // namespace stream_bench
