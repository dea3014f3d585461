#include "platform/posix/main_run_loop.h"

#include <unistd.h>

#include <thread>

namespace platform::posix {
namespace {

class PosixMainRunLoop final : public MainRunLoop {
 public:
  void runFor(std::chrono::nanoseconds duration) override {
    // Sleeps the whole duration, also across signals that interrupt it.
    std::this_thread::sleep_for(duration);
  }

  [[noreturn]] void runForever() override {
    for (;;) ::pause();
  }
};

}  // namespace

std::shared_ptr<MainRunLoop> mainRunLoop() { return std::make_shared<PosixMainRunLoop>(); }

}  // namespace platform::posix
