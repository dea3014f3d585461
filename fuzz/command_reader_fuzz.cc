// The command reader fed random bytes in random reads, checked against a
// plain model of the line rules: the same requests, in the same order.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <deque>

#include "host/command_reader.h"
#include "host/output_stream.h"
#include "host/unanswered_requests.h"
#include "host/utf8.h"
#include "screen/screen.h"
#include "startup/state.h"
#include "support/fakes.h"

namespace {

using namespace iphone_screen;

struct Requests {
  std::vector<std::string> paths;
  bool keyFrame = false;
};

// The requests the rules give for the whole input: a line ends at a line
// feed that does not follow a carriage return; a line is a screenshot
// request when it begins with "png ", and asks for a key frame when it is
// exactly "keyframe".
Requests model(const std::string& input) {
  Requests requests;
  std::size_t start = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] != '\n' || (i > start && input[i - 1] == '\r')) continue;
    const std::string line = input.substr(start, i - start);
    if (line.compare(0, 4, "png ") == 0) requests.paths.push_back(repairUtf8(line.substr(4)));
    if (line == "keyframe") requests.keyFrame = true;
    start = i + 1;
  }
  return requests;
}

// Standard output for the answers, which nobody reads.
class Sink final : public platform::FileHandle {
 public:
  bool writeData(std::span<const std::uint8_t>) override { return true; }
  std::vector<std::uint8_t> availableData() override { return {}; }
  bool hungUp() override { return false; }
  void setHangupHandler(std::function<void()>) override {}
  void setReadabilityHandler(ReadabilityHandler) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::deque<std::string> reads;
  std::string input;
  while (provider.remaining_bytes() > 0) {
    std::string read =
        provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<std::size_t>(1, 48));
    if (read.empty()) break;
    input += read;
    reads.push_back(std::move(read));
  }

  given = {};
  unanswered.clear();
  framesQueue = platform::makeSerialQueue("frames");  // runs each request at once
  output = std::make_shared<Sink>();
  auto pictures = std::make_shared<testing_support::FakePngWriter>();
  auto sessions = std::make_shared<testing_support::FakeCompressionSessions>();
  screen = std::make_shared<Screen>(sessions, pictures);
  // A frame has come, so every request is saved and answered as it runs,
  // which frees its place for the next.
  screen->captureOutput(nullptr, testing_support::capturedFrame(2, 2));
  const std::size_t count = reads.size();
  testing_support::FakeInput handle(std::move(reads));
  for (std::size_t i = 0; i < count; ++i) readCommands(handle);

  std::vector<std::string> saved;
  for (const auto& save : pictures->saves) saved.push_back(save.path);
  const Requests expected = model(input);
  if (saved != expected.paths) std::abort();
  // The frame after the input is a key frame exactly when a line asked for one.
  screen->captureOutput(nullptr, testing_support::capturedFrame(2, 2));
  if (sessions->sessions.at(0)->frames.back().properties.forceKeyFrame != expected.keyFrame)
    std::abort();
  screen.reset();
  framesQueue.reset();
  return 0;
}
