#include <algorithm>
#include <cstdio>

#include "stream/effort_rows.h"
#include "stream/frames_file.h"
#include "stream/modes.h"
#include "stream/paced_run.h"
#include "stream/table.h"

namespace stream_bench {

int identical(const std::string& file, int width, int height, double seconds, double fps) {
  if (!(seconds > 0) || !(fps > 0) || framesIn(file, width, height) < 1) {
    std::fprintf(stderr, "identical: %s holds no whole %dx%d frame, or nothing to run\n",
                 file.c_str(), width, height);
    return 1;
  }
  // The program as it is, and with its effort fixed: on a machine with room
  // the first never leaves rung 0, and the two streams are the same bytes.
  const auto adapts = readPaced(file, width, height, seconds, {.fps = fps});
  const auto fixed =
      readPaced(file, width, height, seconds, {.effortFixed = true, .instance = 1, .fps = fps});
  const Paced a = matchPaced(file, width, height, adapts);
  const Paced b = matchPaced(file, width, height, fixed);

  // Sample by sample, as long as both runs encoded the same frames: a frame
  // that one run dropped and the other did not changes what every later
  // frame is predicted from.
  long compared = 0, same = 0;
  for (std::size_t i = 0; i < a.frameOfSample.size() && i < b.frameOfSample.size(); ++i) {
    if (a.frameOfSample[i] < 0 || a.frameOfSample[i] != b.frameOfSample[i]) break;
    ++compared;
    same += adapts.samples[i] == fixed.samples[i];
  }
  const std::string what =
      std::to_string(width) + "x" + std::to_string(height) + " at " + format("%g", fps) + " fps";
  row("effort follows the machine vs fixed, " + what + ": samples identical (of those compared)",
      std::to_string(same) + " of " + std::to_string(compared), "",
      same == compared && compared > 0 ? "same" : "DIFFER");
  row("  samples at each rung, " + what, rungShares(a.samplesAtRung), rungShares(b.samplesAtRung),
      "");
  row("  frames dropped, " + what + " (of " + std::to_string(a.reached) + " / " +
          std::to_string(b.reached) + ")",
      std::to_string(a.dropped), std::to_string(b.dropped), "");
  return 0;
}

}  // namespace stream_bench
