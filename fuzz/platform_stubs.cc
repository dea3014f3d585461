/*
 * Replaces the process and the queues with in-memory ones. A static initializer installs one
 * shared StubProcess, whose exit throws ProcessExit to whoever called it. What is written to its
 * third stream builds up until takeStandardError collects it, so text left untaken is still there
 * for the next input.
 */
#include "fuzz/platform_stubs.h"

#include <memory>
#include <utility>

#include "host/process.h"
#include "platform/file_handle.h"
#include "platform/process.h"
#include "platform/queue.h"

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

class StubProcess final : public platform::Process {
 public:
  std::shared_ptr<platform::FileHandle> standardInput() override { return streams[0]; }
  std::shared_ptr<platform::FileHandle> standardOutput() override { return streams[1]; }
  std::shared_ptr<platform::FileHandle> standardError() override { return streams[2]; }
  void claimExit() override {}
  [[noreturn]] void exit(int status) override { throw fuzzing::ProcessExit{status}; }

  const std::shared_ptr<RecordedStream> streams[3] = {std::make_shared<RecordedStream>(),
                                                      std::make_shared<RecordedStream>(),
                                                      std::make_shared<RecordedStream>()};
};

std::shared_ptr<StubProcess> stubProcess() {
  // Built on first use, so the initializer below and later calls to takeStandardError share the
  // same streams.
  static const auto stub = std::make_shared<StubProcess>();
  return stub;
}

// Every target runs in the stub process, from before its first input.
[[maybe_unused]] const bool installed = (iphone_screen::process = stubProcess(), true);

class InlineQueue final : public platform::Queue {
 public:
  void sync(std::function<void()> task) override { task(); }
  // The task has finished when async returns, and an exception it throws, ProcessExit included,
  // reaches the caller.
  void async(std::function<void()> task) override { task(); }
};

}  // namespace

namespace fuzzing {

// The exchange empties the record as it returns it.
std::string takeStandardError() { return std::exchange(stubProcess()->streams[2]->written, {}); }

}  // namespace fuzzing

namespace platform {

std::shared_ptr<Queue> makeSerialQueue(const std::string&, QueueClass) {
  return std::make_shared<InlineQueue>();
}

}  // namespace platform
