/*
 * Turns rung counts and SSIM values into short strings for table cells.
 */
#include "stream/effort_rows.h"

#include <algorithm>
#include <numeric>

#include "platform/x264/effort_ladder.h"
#include "stream/table.h"

namespace stream_bench {

std::string rungShares(const std::map<std::size_t, long>& samplesAtRung) {
  long total = 0;
  for (const auto& [rung, samples] : samplesAtRung) total += samples;
  std::string shares;
  // Walks the ladder, not the map, so a rung without samples still holds its place: counts of 3 at
  // rung 0 and 1 at rung 2 on a three-rung ladder give "75/0/25 %".
  for (std::size_t rung = 0; rung < platform::x264::effortLadder().size(); ++rung) {
    const auto found = samplesAtRung.find(rung);
    const long samples = found == samplesAtRung.end() ? 0 : found->second;
    if (rung > 0) shares += "/";
    shares += format(
        "%.0f", total > 0 ? 100.0 * static_cast<double>(samples) / static_cast<double>(total) : 0);
  }
  return shares + " %";
}

std::string quality(const std::vector<double>& ssim) {
  // Below, the mean would divide by zero and min_element would give an end iterator to
  // dereference.
  if (ssim.empty()) return "-";
  const double mean =
      std::accumulate(ssim.begin(), ssim.end(), 0.0) / static_cast<double>(ssim.size());
  return format("%.5f", mean) + " / " + format("%.5f", *std::min_element(ssim.begin(), ssim.end()));
}

}  // namespace stream_bench
