// The program's threads as a profiler or `top -H` shows them: each named
// after what it serves, so that time spent encoding is never charged to the
// queue that hands the frames over.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "host/message_type.h"
#include "parent/child_process.h"
#include "parent/message_splitter.h"
#include "support/portable_posix.h"

namespace {

using iphone_screen::MessageType;
using parent::code;

// ThreadSanitizer's runtime runs a thread of its own in the program, which
// keeps the name the process was given.
#if defined(__SANITIZE_THREAD__)
constexpr int runtimeThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int runtimeThreads = 1;
#else
constexpr int runtimeThreads = 0;
#endif
#else
constexpr int runtimeThreads = 0;
#endif

// How many threads of process `pid` carry each name.
std::map<std::string, int> threadNames(pid_t pid) {
  std::map<std::string, int> names;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ended meanwhile has no name left to read.
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}

TEST(ThreadNames, EveryThreadButTheMainOneIsNamedAfterWhatItServes) {
  if (testing_support::portablePosix)
    GTEST_SKIP() << "this build takes the portable path, which names no thread";
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {});
  // Samples on the stream: the encoder session and x264's own threads are
  // up, and so is the reader of standard input.
  parent::MessageSplitter splitter;
  int samples = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (samples < 3 && std::chrono::steady_clock::now() < deadline) {
    const auto bytes = child.takeOutput(std::chrono::milliseconds(50));
    if (!bytes) break;
    splitter.add(*bytes);
    while (const auto message = splitter.next())
      samples += message->type == code(MessageType::keyFrame) ||
                 message->type == code(MessageType::deltaFrame);
  }
  ASSERT_EQ(samples, 3) << "the stream did not start";
  const auto names = threadNames(child.pid());
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(finished.status, 0);

  // The main thread keeps the name the system gave the process: the first
  // 15 bytes of the executable's name.
  const std::string mainThread = std::string("iphone-screen-sim").substr(0, 15);
  const std::set<std::string> known = {
      mainThread, "frames", "encoder", "screenshots", "sim-iphone", "stdin-reader", "stdin-hangup",
  };
  for (const auto& [name, count] : names)
    EXPECT_TRUE(known.contains(name)) << count << " thread(s) named \"" << name << "\"";
  EXPECT_EQ(names.count(mainThread) ? names.at(mainThread) : 0, 1 + runtimeThreads)
      << "a thread that no one named takes the main thread's name";
  // x264 starts its threads when an encoder opens; they take the name of the
  // thread that opened it, which must be the session's own.
  EXPECT_EQ(names.count("frames") ? names.at("frames") : 0, 1);
  EXPECT_GE(names.count("encoder") ? names.at("encoder") : 0, 1);
  EXPECT_EQ(names.count("stdin-reader") ? names.at("stdin-reader") : 0, 1);
}

}  // namespace
