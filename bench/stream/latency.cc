/*
 * Measures the program's latency on paced frames against libx264 alone on the same frames, one run
 * of each per repetition, and prints ours, the peer's and the ratio. Percentiles are taken per run
 * and reduced to medians, while counts are summed and the worst latency and peak memory are
 * maxima. Without busy loops it also writes two data files: the latencies of all runs and the bit
 * rate of the last.
 */
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "stream/burners.h"
#include "stream/effort_rows.h"
#include "stream/frames_file.h"
#include "stream/modes.h"
#include "stream/paced_run.h"
#include "stream/table.h"
#include "stream/x264_alone.h"

namespace stream_bench {

int latency(const std::string& file, int width, int height, double seconds, int repetitions,
            const std::string& directory, int burners, bool effortFixed) {
  // p50 and p99 get one value per run; all gathers every single latency and serves only the data
  // file.
  std::vector<double> p50, p99, all;
  double worst = 0;
  long dropped = 0, reached = 0, unread = 0, resident = 0;
  long byCapture = 0, byEncoder = 0, atStart = 0;
  std::vector<double> floorP50, floorP99;
  double floorWorst = 0;
  long floorDropped = 0, floorReached = 0, floorAtStart = 0;
  // The negated comparison also refuses a NaN duration. At least one repetition means that the
  // figures and the last run below come from real runs.
  if (!(seconds > 0) || repetitions < 1 || framesIn(file, width, height) < 1) {
    std::fprintf(stderr, "latency: %s holds no whole %dx%d frame, or nothing to run\n",
                 file.c_str(), width, height);
    return 1;
  }
  std::vector<double> ssim, floorSsim;
  std::map<std::size_t, long> rungs;
  long effortSessions = 0;
  // The same load beside both, for the whole of their alternated runs.
  const Burners beside(burners);
  Paced last;
  for (int i = 0; i < repetitions; ++i) {
    // Alternated, so that both meet the same state of a noisy machine.
    const std::optional<Paced> peer = encoderAlone(file, width, height, seconds);
    // A peer run without a result ends the mode before any row is printed, even if earlier
    // repetitions succeeded.
    if (!peer) return 1;
    const Paced& alone = *peer;
    floorP50.push_back(percentile(alone.latencies, 50));
    floorP99.push_back(percentile(alone.latencies, 99));
    floorWorst = std::max(floorWorst, percentile(alone.latencies, 100));
    floorDropped += alone.dropped;
    floorAtStart += alone.droppedAtStart;
    floorReached += alone.reached;
    // SSIM values are pooled over the runs, so the mean weighs each sample alike and the lowest is
    // that of all runs.
    floorSsim.insert(floorSsim.end(), alone.ssim.begin(), alone.ssim.end());
    last = paced(file, width, height, seconds, {.effortFixed = effortFixed});
    byCapture += last.droppedByCapture;
    byEncoder += last.droppedByEncoder;
    atStart += last.droppedAtStart;
    p50.push_back(percentile(last.latencies, 50));
    p99.push_back(percentile(last.latencies, 99));
    worst = std::max(worst, percentile(last.latencies, 100));
    all.insert(all.end(), last.latencies.begin(), last.latencies.end());
    dropped += last.dropped;
    reached += last.reached;
    unread += last.unread;
    resident = std::max(resident, last.maxResidentKilobytes);
    ssim.insert(ssim.end(), last.ssim.begin(), last.ssim.end());
    for (const auto& [rung, samples] : last.samplesAtRung) rungs[rung] += samples;
    // The first session is the stream's own start, so three configuration records count as two new
    // sessions. The maximum keeps a run without any record from counting as -1.
    effortSessions += std::max(0L, last.sessions - 1);
  }
  const std::string pixels = std::to_string(width) + "x" + std::to_string(height);
  // For example "390x844 at 60 fps, effort fixed beside 2 busy loops".
  const std::string size =
      pixels + " at 60 fps" + (effortFixed ? ", effort fixed" : "") +
      (burners > 0 ? " beside " + std::to_string(burners) + " busy loop" + (burners > 1 ? "s" : "")
                   : "");
  const std::string runs =
      ", median of " + std::to_string(repetitions) + " runs of " + format("%.0f", seconds) + " s";
  // The peer column: libx264 alone on the same frames (encoderAlone).
  const auto ratio = [](double ours, double peer) {
    return peer > 0 ? format("%.2f", ours / peer) : "";
  };
  row("latency " + size + ": p50 (ms" + runs + ")", format("%.1f", median(p50)),
      format("%.1f", median(floorP50)), ratio(median(p50), median(floorP50)));
  row("latency " + size + ": p99 (ms" + runs + ")", format("%.1f", median(p99)),
      format("%.1f", median(floorP99)), ratio(median(p99), median(floorP99)));
  row("latency " + size + ": max (ms, all runs)", format("%.1f", worst), format("%.1f", floorWorst),
      ratio(worst, floorWorst));
  row("frames dropped " + size + " (of " + std::to_string(reached) + " / " +
          std::to_string(floorReached) + ")",
      std::to_string(dropped), std::to_string(floorDropped), "");
  // The first two split the drops by cause: a frame absent from the handoff log was lost at the
  // capture output, one logged but without a matched sample at the encoder. The third counts drops
  // among frames 0 to 29 again, whatever their cause, so the three do not add up to the total.
  row("  of them: late at the capture output / at the encoder / in each run's first 0.5 s",
      std::to_string(byCapture) + " / " + std::to_string(byEncoder) + " / " +
          std::to_string(atStart),
      "- / " + std::to_string(floorDropped) + " / " + std::to_string(floorAtStart), "");
  row("  SSIM of the samples against their frames " + size + " (mean / lowest)", quality(ssim),
      quality(floorSsim), "");
  row("  samples at each rung of the encoder's effort " + size, rungShares(rungs), "", "");
  row("  new sessions for the encoder's effort " + size + " (all runs)",
      std::to_string(effortSessions), "", "");
  if (unread > 0)
    row("samples whose frame could not be read " + size, std::to_string(unread), "", "");
  row("peak resident memory " + size + " (MB)",
      format("%.0f", static_cast<double>(resident) / 1024), "", "");

  if (burners > 0) return 0;  // the picture is of a quiet run's
  // The names carry the pixel size only, so another quiet run of that size into the same directory
  // replaces both files, whether its effort was fixed or not.
  std::ofstream latencies(directory + "/latency-" + pixels + ".dat");
  for (const double value : all) latencies << value << "\n";
  std::ofstream bitrate(directory + "/bitrate-" + pixels + ".dat");
  // Seconds count from the first sample's arrival, and the values are written in Mbit/s. The final
  // second is usually cut short by the end of the run and then reads low.
  for (const auto& [second, bits] : last.bitsPerSecond)
    bitrate << second << " " << bits / 1e6 << "\n";
  return 0;
}
}  // namespace stream_bench
