#include "platform/posix/file_handle.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace platform::posix {
namespace {

constexpr std::size_t readChunk = 64 * 1024;

class DescriptorHandle final : public FileHandle, public std::enable_shared_from_this<DescriptorHandle> {
 public:
  explicit DescriptorHandle(int descriptor) : descriptor_(descriptor) {}

  bool writeData(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
  }

  std::vector<std::uint8_t> availableData() override {
    std::vector<std::uint8_t> bytes(readChunk);
    for (;;) {
      ssize_t count = ::read(descriptor_, bytes.data(), bytes.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        ended_ = true;
        return {};
      }
      bytes.resize(static_cast<std::size_t>(count));
      return bytes;
    }
  }

  void setReadabilityHandler(ReadabilityHandler handler) override {
    // The watcher holds the handle, so the handle lives as long as the
    // handler may be called. It ends after the call that met the end.
    std::thread([self = shared_from_this(), handler = std::move(handler)] {
      while (!self->ended_) {
        pollfd watched{self->descriptor_, POLLIN, 0};
        if (::poll(&watched, 1, -1) < 0 && errno != EINTR) return;
        if (watched.revents == 0) continue;
        handler(*self);
      }
    }).detach();
  }

 private:
  const int descriptor_;
  // Set by availableData() on the watcher's thread when it meets the end.
  std::atomic<bool> ended_{false};
};

}  // namespace

std::shared_ptr<FileHandle> fileHandle(int descriptor) {
  return std::make_shared<DescriptorHandle>(descriptor);
}

}  // namespace platform::posix
