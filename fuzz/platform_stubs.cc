#include "fuzz/platform_stubs.h"

#include <memory>
#include <utility>

#include "platform/file_handle.h"
#include "platform/process.h"
#include "platform/queue.h"
#include "platform/run_loop.h"

namespace {

class RecordedStream final : public platform::FileHandle {
 public:
  bool writeData(std::span<const std::uint8_t> bytes) override {
    written.append(bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> availableData() override { return {}; }
  bool hungUp() override { return false; }
  void setHangupHandler(std::function<void()>) override {}
  void setReadabilityHandler(ReadabilityHandler) override {}
  std::string written;
};

std::shared_ptr<RecordedStream> recorded(int stream) {
  static std::shared_ptr<RecordedStream> streams[3] = {std::make_shared<RecordedStream>(),
                                                       std::make_shared<RecordedStream>(),
                                                       std::make_shared<RecordedStream>()};
  return streams[stream];
}

class InlineQueue final : public platform::Queue {
 public:
  void sync(std::function<void()> task) override { task(); }
  void async(std::function<void()> task) override { task(); }
};

}  // namespace

namespace fuzzing {

std::string takeStandardError() { return std::exchange(recorded(2)->written, {}); }

}  // namespace fuzzing

namespace platform {

std::shared_ptr<FileHandle> standardInput() { return recorded(0); }
std::shared_ptr<FileHandle> standardOutput() { return recorded(1); }
std::shared_ptr<FileHandle> standardError() { return recorded(2); }
std::shared_ptr<Queue> makeSerialQueue(const std::string&, QueueClass) {
  return std::make_shared<InlineQueue>();
}
void runMainRunLoopUntil(std::chrono::steady_clock::time_point) {}
void runMainRunLoopForever() { throw fuzzing::ProcessExit{0}; }
void performOnMainThread(std::function<void()> work) { work(); }
void exitProcess(int status) { throw fuzzing::ProcessExit{status}; }
void claimExit() {}

}  // namespace platform
