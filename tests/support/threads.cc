#include "support/threads.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace testing_support {
namespace {

// Whether `condition` came true before `timeout`. Nothing notifies the end
// of a thread or its sleep: the kernel's account is looked at often.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string taskPath(pid_t thread) { return "/proc/self/task/" + std::to_string(thread); }

}  // namespace

bool waitUntilEnded(pid_t thread, std::chrono::milliseconds timeout) {
  return waitFor([&] { return !std::filesystem::exists(taskPath(thread)); }, timeout);
}

bool waitUntilAsleep(pid_t thread, std::chrono::milliseconds timeout) {
  const std::string path = taskPath(thread) + "/stat";
  return waitFor(
      [&] {
        // The state follows the command name, which is in parentheses.
        std::ifstream stat(path);
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto end = text.rfind(')');
        return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
      },
      timeout);
}

}  // namespace testing_support
