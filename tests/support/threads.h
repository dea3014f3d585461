#pragma once

// What the kernel says of this process's threads, so that a test can wait
// for a thread to have ended or to be asleep instead of waiting a while.

#include <sys/types.h>

#include <chrono>

namespace testing_support {

// Waits until the thread `thread` (a gettid) of this process has ended
// (true), or `timeout` has passed (false).
bool waitUntilEnded(pid_t thread, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Waits until the thread `thread` of this process is asleep, blocked in a
// call (true), or `timeout` has passed (false).
bool waitUntilAsleep(pid_t thread, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace testing_support
