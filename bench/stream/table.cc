/*
 * Order statistics, a monotonic clock and printf-style output for the benchmark's table.
 */
#include "stream/table.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace stream_bench {

// Sorts its own copy. An even count gives the upper middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  // Must come before size() - 1, which would wrap round on an empty list.
  if (values.empty()) return 0;
  // Ten values at p = 99 give 9.9, cut to index 9; the clamp keeps p = 100 in range.
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p / 100 * static_cast<double>(values.size())))];
}

std::int64_t nanosecondsNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void row(const std::string& figure, const std::string& ours, const std::string& peer,
         const std::string& ratio) {
  std::printf("| %-48s | %14s | %14s | %8s |\n", figure.c_str(), ours.c_str(), peer.c_str(),
              ratio.c_str());
  // Shows each row at once, even through a pipe.
  std::fflush(stdout);
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}
}  // namespace stream_bench
