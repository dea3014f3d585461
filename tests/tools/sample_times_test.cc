// A file's sample times: arrival, in 60 Hz ticks, strictly increasing.

#include "recorder/sample_times.h"

#include <gtest/gtest.h>

namespace {

using recorder::SampleTimes;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// An hour past the clock's epoch, so times counted from the epoch instead of the first sample
// would start at 216000, not 0.
const SampleTimes::Clock::time_point start{std::chrono::hours(1)};

TEST(SampleTimes, ASampleIsTimedByItsArrivalRoundedToTheNearestTick) {
  SampleTimes times;
  EXPECT_EQ(times.next(start), 0);
  EXPECT_EQ(times.next(start + microseconds(25000)), 2);  // 1.5 ticks: halves go up
  // Counted from the first sample: rounding the 33333 microsecond gap since the previous one would
  // give 2 + 2 = 4.
  EXPECT_EQ(times.next(start + microseconds(58333)), 3);  // 3.49998
  EXPECT_EQ(times.next(start + milliseconds(1000)), 60);
  EXPECT_EQ(times.next(start + milliseconds(10000)), 600);  // a still screen's gap is kept
}

TEST(SampleTimes, SamplesReadTogetherAreOneTickApart) {
  SampleTimes times;
  times.next(start);
  EXPECT_EQ(times.next(start), 1);
  EXPECT_EQ(times.next(start + microseconds(100)), 2);
  EXPECT_EQ(times.next(start + milliseconds(50)), 3);
  // 3.06 ticks rounds to 3, which is taken, so it moves to 4; the shift does not carry over to the
  // next.
  EXPECT_EQ(times.next(start + milliseconds(51)), 4);
  EXPECT_EQ(times.next(start + milliseconds(100)), 6);
}

TEST(SampleTimes, TheLastSampleLastsUntilTheStopAndAtLeastOneTick) {
  SampleTimes times;
  EXPECT_EQ(times.end(start), 0) << "no sample";
  times.next(start);
  times.next(start + milliseconds(500));  // 30
  EXPECT_EQ(times.end(start + milliseconds(2000)), 120);
  // Rounds to 30, the last sample's own tick, hence 31; the earlier answer of 120 leaves no trace.
  EXPECT_EQ(times.end(start + milliseconds(500)), 31);
  EXPECT_EQ(times.end(start), 31);
}

}  // namespace
