/*
 * Swaps the program's global output for a handle that counts bytes and passes them to a pipe,
 * which a thread drains into a buffer. The count on the writing side and the buffer size on the
 * reading side together tell when everything written has arrived. Since the output is global, only
 * one capture can be in place at a time.
 */
#include "support/captured_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "host/output_stream.h"
#include "platform/posix/file_handle.h"

namespace testing_support {

// Counts the bytes handed to the pipe, so that a reader knows when it has
// everything that was written.
class CapturedOutput::CountingHandle final : public platform::FileHandle {
 public:
  explicit CountingHandle(std::shared_ptr<platform::FileHandle> inner) : inner_(std::move(inner)) {}
  bool writeData(std::span<const std::uint8_t> bytes) override {
    // Counted before the write and whatever its result, so a failed write leaves the count ahead
    // of what the reader can ever receive.
    written += bytes.size();
    return inner_->writeData(bytes);
  }
  bool writeGathered(std::span<const std::span<const std::uint8_t>> pieces) override {
    for (const auto piece : pieces) written += piece.size();
    return inner_->writeGathered(pieces);
  }
  std::vector<std::uint8_t> availableData() override { return {}; }
  bool hungUp() override { return false; }
  void setHangupHandler(std::function<void()>) override {}
  void setReadabilityHandler(ReadabilityHandler) override {}
  std::atomic<std::size_t> written{0};

 private:
  std::shared_ptr<platform::FileHandle> inner_;
};

CapturedOutput::CapturedOutput() {
  // Close-on-exec keeps a child process from inheriting the write end, which would hold the pipe
  // open and the reader waiting.
  if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  counting_ = std::make_shared<CountingHandle>(platform::posix::fileHandle(pipe_[1]));
  iphone_screen::output = counting_;
  reader_ = std::thread([this] {
    char buffer[65536];
    ssize_t count;
    while ((count = ::read(pipe_[0], buffer, sizeof buffer)) > 0) {
      std::lock_guard lock(mutex_);
      bytes_.append(buffer, static_cast<std::size_t>(count));
      // A message is a four-byte length, highest byte first, then that many bytes: 0, 0, 1, 2
      // means 258 bytes, so 262 in all. One that is still incomplete stays uncounted until a later
      // read brings the rest.
      while (bytes_.size() - whole_ >= 4) {
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i)
          length = length << 8 | static_cast<std::uint8_t>(bytes_[whole_ + i]);
        if (bytes_.size() - whole_ - 4 < length) break;
        whole_ += 4 + length;
        ++count_;
      }
      grew_.notify_all();
    }
  });
}

CapturedOutput::~CapturedOutput() {
  iphone_screen::output.reset();
  ::close(pipe_[1]);
  // The reader stops only when read finds the write end closed, so joining before that close would
  // hang.
  reader_.join();
  ::close(pipe_[0]);
}

std::vector<Message> CapturedOutput::messages() {
  // Every write that has begun has ended once waitForWrites returns; then
  // wait for the reader to have taken all of it.
  iphone_screen::waitForWrites();
  std::unique_lock lock(mutex_);
  // The result is ignored: after ten seconds the messages that did arrive are returned, and the
  // test's own checks show what is absent.
  grew_.wait_for(lock, std::chrono::seconds(10),
                 [&] { return bytes_.size() >= counting_->written; });
  return parseMessages(bytes_).messages;
}

bool CapturedOutput::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The count runs from construction, not from this call, so messages that came earlier satisfy it
  // at once.
  return grew_.wait_for(lock, timeout, [&] { return count_ >= count; });
}

}  // namespace testing_support
