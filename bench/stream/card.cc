#include <algorithm>
#include <cstdio>
#include <set>

#include "stream/modes.h"
#include "stream/paced_run.h"
#include "stream/table.h"

namespace stream_bench {

// A capture card with a phone on its HDMI input, as the tests' GStreamer
// device plays it: the file's frames (the phone's picture) centred between
// black bars in frames of frameWidth × frameHeight, given in MJPEG and in
// YUY2, each against NV12 (what a card that needs no conversion would give),
// alternated, paced at 60 fps. The device makes its frames in its format
// before it streams, as a card's hardware does: CPU per frame counts from
// the first sample read, and is the program's own.
int card(const std::string& file, int width, int height, double seconds, int repetitions,
         int frameWidth, int frameHeight, int fps) {
#ifndef GST_TEST_PLUGINS
  std::fprintf(stderr, "stream-bench was built without the tests' GStreamer plugin\n");
  return 1;
#endif
  const char* formats[] = {"MJPEG", "YUY2", "NV12"};
  struct Figures {
    std::vector<double> p50, p99, cpu, cores;
    long dropped = 0, reached = 0, unread = 0, droppedAtStart = 0;
    std::set<std::string> sizes;
  } figures[3];
  const std::string frame = std::to_string(frameWidth) + "x" + std::to_string(frameHeight);
  // The device's own rate, when not the 60 fps that the paced run gives it.
  const std::string rate = fps != 60 ? format(" fps=%d", fps) : "";
  for (int i = 0; i < repetitions; ++i) {
    for (int which = 0; which < 3; ++which) {
      const Paced run =
          paced(file, width, height, seconds,
                {.device = true,
                 .card = "size=" + frame + " picture=" + std::to_string(width) + "x" +
                         std::to_string(height) + " format=" + formats[which] + rate});
      auto& f = figures[which];
      f.p50.push_back(percentile(run.latencies, 50));
      f.p99.push_back(percentile(run.latencies, 99));
      f.cpu.push_back(run.cpuSecondsStreaming / static_cast<double>(std::max(1L, run.samples - 1)) *
                      1000);
      f.cores.push_back(
          run.secondsStreaming > 0 ? run.cpuSecondsStreaming / run.secondsStreaming * 100 : 0);
      f.dropped += run.dropped;
      f.droppedAtStart += run.droppedAtStart;
      f.reached += run.reached;
      f.unread += run.unread;
      f.sizes.insert(run.size);
    }
  }
  auto sizesOf = [](const Figures& f) {
    std::string all;
    for (const auto& size : f.sizes) {
      int w = 0, h = 0;
      std::sscanf(size.c_str(), "{\"width\":%d,\"height\":%d}", &w, &h);
      if (!all.empty()) all += ' ';
      all += std::to_string(w) + "x" + std::to_string(h);
    }
    return all;
  };
  const auto& n = figures[2];
  for (int which = 0; which < 2; ++which) {
    const auto& f = figures[which];
    const std::string name = "card " + frame + (fps != 60 ? format("@%d", fps) : "") + " (phone " +
                             std::to_string(width) + "x" + std::to_string(height) + ") " +
                             formats[which] + " vs NV12: ";
    auto both = [&](const std::string& figure, double ours, double peer, const char* pattern) {
      row(name + figure, format(pattern, ours), format(pattern, peer),
          peer > 0 ? format("%.2f", ours / peer) : "");
    };
    row(name + "size sent", sizesOf(f), sizesOf(n), "");
    both("latency p50 (ms)", median(f.p50), median(n.p50), "%.1f");
    both("latency p99 (ms)", median(f.p99), median(n.p99), "%.1f");
    both("CPU per frame (ms)", median(f.cpu), median(n.cpu), "%.2f");
    // What a phone costs the machine, whatever it drops.
    both("CPU while streaming (% of one core)", median(f.cores), median(n.cores), "%.0f");
    row(name + "frames dropped (of " + std::to_string(f.reached) + ", " +
            std::to_string(n.reached) + ")",
        std::to_string(f.dropped), std::to_string(n.dropped), "");
    row(name + "of them in each run's first 0.5 s", std::to_string(f.droppedAtStart),
        std::to_string(n.droppedAtStart), "");
    if (f.unread + n.unread > 0)
      row(name + "samples whose frame could not be read", std::to_string(f.unread),
          std::to_string(n.unread), "");
  }
  return 0;
}

}  // namespace stream_bench
