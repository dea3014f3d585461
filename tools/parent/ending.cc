#include "parent/ending.h"

namespace parent {

Ending endingOf(const std::string& standardError, const ProgramExit& exit) {
  Ending ending{std::nullopt, reportOf(standardError), exit};
  if (!exit.started) {
    ending.reason = "not-started";
  } else if (ending.report) {
    ending.reason = std::string(reasonOf(*ending.report));
  } else if (exit.killed == Kill::closeTimeout) {
    // The parent asked it to end and ended it: clean, however it went.
  } else if (exit.killed != Kill::none || exit.status != 0 || !exit.inputClosed) {
    ending.reason = "ended";
  }
  return ending;
}

}  // namespace parent
