/*
 * Runs scheduled events in time order on the caller's thread, so waiting costs no real time. The
 * main loop's waits move the clock, and one that would pass the horizon throws WaitsForever to get
 * control back to the test.
 */
#include "support/fake_clock.h"

#include <cstdio>

namespace testing_support {

void FakeClock::at(Duration when, std::function<void()> event) {
  events_.emplace(when, std::move(event));
}

void FakeClock::tick(Duration by) {
  // Fixed before the first event runs, so events that are scheduled meanwhile also run if they
  // fall due by then.
  const Duration until = now_ + by;
  while (runNext(until)) {
  }
  now_ = until;
}

bool FakeClock::runNext(Duration until) {
  if (events_.empty() || events_.begin()->first > until) return false;
  auto next = events_.begin();
  // An event set for a time already past runs now; the clock never goes back.
  now_ = std::max(now_, next->first);
  // Taken out before it runs: it may schedule more, or end the process.
  auto event = std::move(next->second);
  events_.erase(next);
  event();
  return true;
}

void FakeMainRunLoop::runFor(std::chrono::nanoseconds duration) {
  waits.push_back(duration);
  if (clock_.now() + duration > horizon_) {
    clock_.tick(horizon_ - clock_.now());
    throw WaitsForever{};
  }
  clock_.tick(duration);
}

void FakeMainRunLoop::runForever() {
  ranForever = true;
  // Events may schedule further ones, so this goes on until none is due by the horizon.
  while (clock_.runNext(horizon_)) {
  }
  throw WaitsForever{};
}

void Journal::note(const std::string& what) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f ", std::chrono::duration<double>(clock_.now()).count());
  entries_.push_back(time + what);
}

std::vector<std::string> Journal::only(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const auto& entry : entries_) {
    // The prefix is matched without the time, but the entry is returned with it.
    const auto what = entry.substr(entry.find(' ') + 1);
    if (what.starts_with(prefix)) found.push_back(entry);
  }
  return found;
}

}  // namespace testing_support
