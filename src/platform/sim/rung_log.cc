/*
 * Gives the encoder a callback that appends one line per rung, or nothing if no log is named or it
 * cannot be opened.
 */
#include "platform/sim/rung_log.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace platform::sim {

std::function<void(MediaTime, std::size_t)> rungLog(const Scenario& scenario) {
  if (scenario.rungLog.empty()) return nullptr;
  // The deleter runs even for a null pointer, hence its check.
  std::shared_ptr<std::FILE> log(std::fopen(scenario.rungLog.c_str(), "w"), [](std::FILE* file) {
    if (file != nullptr) std::fclose(file);
  });
  if (log == nullptr) return nullptr;
  return [log, fps = scenario.fps](MediaTime time, std::size_t rung) {
    const double seconds = static_cast<double>(time.value) / time.timescale;
    // Rounded, since the division may land just under the whole frame number.
    std::fprintf(log.get(), "%lld %zu\n", static_cast<long long>(std::llround(seconds * fps)),
                 rung);
    // Process::exit flushes no streams, so each line goes out at once.
    std::fflush(log.get());
  };
}

}  // namespace platform::sim
