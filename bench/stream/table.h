#pragma once

// The benchmark's table: one row per figure, | figure | iphone-screen | peer
// | ratio |, and the statistics its figures are made of.

#include <cstdint>
#include <string>
#include <vector>

namespace stream_bench {

double median(std::vector<double> values);
double percentile(std::vector<double> values, double p);

// The monotonic clock, in nanoseconds, as the simulator's handoff log has it.
std::int64_t nanosecondsNow();

void row(const std::string& figure, const std::string& ours, const std::string& peer,
         const std::string& ratio);

// `value` printed with a printf pattern ("%.1f").
std::string format(const char* pattern, double value);

}  // namespace stream_bench
