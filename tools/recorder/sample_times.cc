#include "recorder/sample_times.h"

#include <algorithm>

#include "parent/protocol.h"

namespace recorder {

std::int64_t SampleTimes::ticksSinceFirst(Clock::time_point time) const {
  const std::int64_t nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time - *first_).count();
  constexpr std::int64_t second = 1'000'000'000;
  // Rounded to the nearest tick, halves away from zero; an earlier time (a
  // clock that cannot go back) would be before the first sample.
  const std::int64_t scaled =
      std::max<std::int64_t>(nanoseconds, 0) * parent::protocol::recordingTimescale;
  return (scaled + second / 2) / second;
}

std::int64_t SampleTimes::next(Clock::time_point arrival) {
  if (!first_) {
    first_ = arrival;
    last_ = 0;
    return 0;
  }
  last_ = std::max(ticksSinceFirst(arrival), last_ + 1);
  return last_;
}

std::int64_t SampleTimes::end(Clock::time_point stop) const {
  if (!first_) return 0;
  return std::max(ticksSinceFirst(stop), last_ + 1);
}

}  // namespace recorder
