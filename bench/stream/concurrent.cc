#include <cstdio>
#include <thread>

#include "stream/effort_rows.h"
#include "stream/frames_file.h"
#include "stream/modes.h"
#include "stream/paced_run.h"
#include "stream/table.h"

namespace stream_bench {
namespace {

// `phones` programs at once, each with a simulated phone replaying `file`
// at 60 fps and a parent of its own (a thread here), matched to their
// frames once all have ended so that no decoding runs beside them.
std::vector<Paced> atOnce(const std::string& file, int width, int height, double seconds,
                          int phones, bool effortFixed) {
  std::vector<PacedReading> readings(static_cast<std::size_t>(phones));
  std::vector<std::thread> parents;
  for (int phone = 0; phone < phones; ++phone)
    parents.emplace_back([&, phone] {
      readings[static_cast<std::size_t>(phone)] =
          readPaced(file, width, height, seconds, {.effortFixed = effortFixed, .instance = phone});
    });
  for (auto& parent : parents) parent.join();
  std::vector<Paced> runs;
  for (const auto& reading : readings) runs.push_back(matchPaced(file, width, height, reading));
  return runs;
}

// One figure of each phone, in order: "598, 597".
template <typename Figure>
std::string each(const std::vector<Paced>& runs, Figure figure) {
  std::string all;
  for (const auto& run : runs) {
    if (!all.empty()) all += ", ";
    all += figure(run);
  }
  return all;
}

}  // namespace

int concurrent(const std::string& file, int width, int height, double seconds, int phones,
               int repetitions) {
  if (!(seconds > 0) || phones < 1 || repetitions < 1 || framesIn(file, width, height) < 1) {
    std::fprintf(stderr, "concurrent: %s holds no whole %dx%d frame, or nothing to run\n",
                 file.c_str(), width, height);
    return 1;
  }
  const std::string what = std::to_string(phones) + " phones " + std::to_string(width) + "x" +
                           std::to_string(height) + " at once";
  for (int repetition = 1; repetition <= repetitions; ++repetition) {
    // Alternated, so that both meet the same state of a noisy machine: the
    // program as it is, and the program with its effort fixed (as it was
    // before its effort followed the machine).
    const auto ours = atOnce(file, width, height, seconds, phones, false);
    const auto fixed = atOnce(file, width, height, seconds, phones, true);
    const std::string run = repetitions > 1 ? " (run " + std::to_string(repetition) + ")" : "";
    const auto both = [&](const std::string& figure, auto value) {
      row(what + ": " + figure + run, each(ours, value), each(fixed, value), "");
    };
    both("samples / frames the phone made", [](const Paced& p) {
      return std::to_string(p.latencies.size()) + "/" + std::to_string(p.reached);
    });
    both("p99 gap between samples (ms)",
         [](const Paced& p) { return format("%.1f", percentile(p.gaps, 99)); });
    both("latency p50 / p99 (ms)", [](const Paced& p) {
      return format("%.1f", percentile(p.latencies, 50)) + "/" +
             format("%.1f", percentile(p.latencies, 99));
    });
    both("SSIM of the samples (mean)", [](const Paced& p) {
      double sum = 0;
      for (const double value : p.ssim) sum += value;
      return p.ssim.empty() ? std::string("-")
                            : format("%.5f", sum / static_cast<double>(p.ssim.size()));
    });
    both("samples at each rung", [](const Paced& p) { return rungShares(p.samplesAtRung); });
  }
  return 0;
}

}  // namespace stream_bench
