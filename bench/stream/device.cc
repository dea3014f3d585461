/*
 * Replays the same frames on the test device and on the sim in turn, pools each side's figures
 * over the repetitions, and prints them as rows with the device's share of the sim's figure.
 * Latency percentiles and CPU are kept per run and reduced to medians, drops and unread samples
 * are summed, and the worst latency and the peak memory are maxima. Without the GStreamer test
 * plugin it returns 1 before any run starts.
 */
#include <algorithm>
#include <cstdio>

#include "stream/modes.h"
#include "stream/paced_run.h"
#include "stream/table.h"

namespace stream_bench {

// iphone-screen on a test device against the sim, alternated, both
// replaying the same frames paced at 60 fps: ours is the device's figure,
// the peer the sim's.
int device(const std::string& file, int width, int height, double seconds, int repetitions) {
#ifndef GST_TEST_PLUGINS
  std::fprintf(stderr, "stream-bench was built without the tests' GStreamer plugin\n");
  return 1;
#endif
  struct Figures {
    // One value per run, so the printed figure is the median of the runs' own percentiles and a
    // single noisy run shifts it little.
    std::vector<double> p50, p99, cpu;
    double worst = 0;
    long dropped = 0, reached = 0, unread = 0, resident = 0;
  } figures[2];  // device, sim
  for (int i = 0; i < repetitions; ++i) {
    for (int which = 0; which < 2; ++which) {
      const Paced run = paced(file, width, height, seconds, {.device = which == 0});
      auto& f = figures[which];
      f.p50.push_back(percentile(run.latencies, 50));
      f.p99.push_back(percentile(run.latencies, 99));
      f.worst = std::max(f.worst, percentile(run.latencies, 100));
      // CPU of the whole process over its samples: 1.2 s for 600 samples gives 2 ms. The floor of
      // 1 keeps a run without samples from dividing by zero.
      f.cpu.push_back(run.cpuSeconds / static_cast<double>(std::max(1L, run.samples)) * 1000);
      f.dropped += run.dropped;
      f.reached += run.reached;
      f.unread += run.unread;
      f.resident = std::max(f.resident, run.maxResidentKilobytes);
    }
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  auto both = [&](const std::string& figure, double ours, double peer, const char* pattern) {
    row("test device " + size + ": " + figure, format(pattern, ours), format(pattern, peer),
        peer > 0 ? format("%.2f", ours / peer) : "");
  };
  const auto& d = figures[0];
  const auto& s = figures[1];
  both("latency p50 (ms)", median(d.p50), median(s.p50), "%.1f");
  both("latency p99 (ms)", median(d.p99), median(s.p99), "%.1f");
  both("latency max (ms)", d.worst, s.worst, "%.1f");
  both("CPU per frame at 60 fps (ms)", median(d.cpu), median(s.cpu), "%.2f");
  // The two sides can reach different frame counts, so each total stands in the label.
  row("test device " + size + ": frames dropped (of " + std::to_string(d.reached) + ", " +
          std::to_string(s.reached) + ")",
      std::to_string(d.dropped), std::to_string(s.dropped), "");
  both("peak resident memory (MB)", static_cast<double>(d.resident) / 1024,
       static_cast<double>(s.resident) / 1024, "%.0f");
  if (d.unread + s.unread > 0)
    row("test device " + size + ": samples whose frame could not be read", std::to_string(d.unread),
        std::to_string(s.unread), "");
  return 0;
}
}  // namespace stream_bench
