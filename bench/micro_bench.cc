// Micro-benchmarks of the work done per message and per command.
//
//   build/bench/micro-bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include "host/command_reader.h"
#include "host/output_stream.h"
#include "host/unanswered_requests.h"
#include "platform/format_description.h"
#ifdef IPHONE_SCREEN_GSTREAMER
#include "platform/gstreamer/picture_finder.h"
#endif
#include "platform/posix/file_handle.h"
#include "screen/decoder_configuration.h"
#include "screen/screen.h"
#include "startup/state.h"

namespace {

using namespace iphone_screen;

// Framing and writing one 100 kB sample into a pipe that another thread empties.
void writeSample(benchmark::State& state) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
  ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  std::thread drain([reader = ends[0]] {
    std::vector<char> buffer(1 << 20);
    while (::read(reader, buffer.data(), buffer.size()) > 0) {
    }
  });
  output = platform::posix::fileHandle(ends[1]);
  const std::vector<std::uint8_t> sample(100'000, 0x41);
  for (auto _ : state) write(MessageType::deltaFrame, sample);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.size()));
  output.reset();
  ::close(ends[1]);
  drain.join();
  ::close(ends[0]);
}
BENCHMARK(writeSample)->UseRealTime();

// The decoder configuration record of a typical SPS and PPS.
void decoderConfiguration(benchmark::State& state) {
  const platform::H264FormatDescription format(
      {{0x67, 0x64, 0x00, 0x33, 0xAC, 0xB4, 0x02, 0x48, 0x0A, 0x7F, 0xE0, 0x1E, 0x00, 0x22,
        0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xC0, 0xF1, 0x83, 0x2A},
       {0x68, 0xEB, 0xEC, 0xB2, 0x2C}},
      4);
  for (auto _ : state) benchmark::DoNotOptimize(avcC(format));
}
BENCHMARK(decoderConfiguration);

// The command reader on 1 MiB of input in 64 KiB reads: screenshot commands
// mixed with lines it ignores. Requests go to a queue that drops them.
class Reads final : public platform::FileHandle {
 public:
  explicit Reads(std::string input) : input_(std::move(input)) {}
  bool writeData(std::span<const std::uint8_t>) override { return false; }
  std::vector<std::uint8_t> availableData() override {
    const std::size_t count = std::min<std::size_t>(65536, input_.size() - at_);
    std::vector<std::uint8_t> bytes(input_.begin() + static_cast<std::ptrdiff_t>(at_),
                                    input_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    return bytes;
  }
  bool hungUp() override { return false; }
  void setHangupHandler(std::function<void()>) override {}
  void setReadabilityHandler(ReadabilityHandler) override {}
  bool done() const { return at_ >= input_.size(); }

 private:
  std::string input_;
  std::size_t at_ = 0;
};

// Drops every request as if it had been answered at once, so the reader
// never waits for a free place and only the reading is measured.
class Discard final : public platform::Queue {
 public:
  void sync(std::function<void()>) override {}
  void async(std::function<void()>) override { unanswered.clear(); }
};

void commandReader(benchmark::State& state) {
  std::string input;
  for (int i = 0; input.size() < (1 << 20); ++i)
    input += i % 4 == 0 ? "an ignored line of about this length\n"
                        : "png shots/screen-" + std::to_string(i) + ".png\n";
  framesQueue = std::make_shared<Discard>();
  for (auto _ : state) {
    given = {};
    Reads reads(input);
    while (!reads.done()) readCommands(reads);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  framesQueue.reset();
}
BENCHMARK(commandReader);

}  // namespace

#ifdef IPHONE_SCREEN_GSTREAMER
// Finding a phone's picture in a capture card's 1920x1080 frame: a portrait
// phone between black bars, and a black frame, where every sampled line is
// looked at from end to end (the most a frame costs).
void findPicture(benchmark::State& state, bool black) {
  platform::ImageBuffer frame(1920, 1080);
  for (int plane = 0; plane < 2; ++plane)
    for (std::size_t row = 0; row < frame.rows(plane); ++row)
      for (std::size_t x = 0; x < frame.bytesPerRow(plane); ++x) {
        const bool picture = !black && x >= (plane == 0 ? 711u : 710u) && x < 1209;
        frame.mutablePlane(plane)[row * frame.bytesPerRow(plane) + x] =
            plane == 0 ? (picture ? 180 : 16) : 128;
      }
  const platform::ImageBuffer::Planes planes{{frame.plane(0), frame.plane(1)},
                                             {frame.bytesPerRow(0), frame.bytesPerRow(1)}};
  const auto view = platform::gstreamer::nv12View(planes, 1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(platform::gstreamer::pictureIn(view));
}
BENCHMARK_CAPTURE(findPicture, portraitPhone, false);
BENCHMARK_CAPTURE(findPicture, blackFrame, true);
#endif

BENCHMARK_MAIN();
