#include "host/error_report.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <span>

#include "host/json_string.h"
#include "host/process.h"
#include "host/utf8.h"

namespace iphone_screen {

std::string errorReport(std::string_view kind, std::string_view detail) {
  std::string treated = repairUtf8(detail);
  std::replace(treated.begin(), treated.end(), '"', '\'');
  const std::string literal = jsonString(treated);
  std::string report = "{\"error\":\"";
  report += kind;
  report += "\",\"detail\":";
  report += literal;
  report += "}\n";
  return report;
}

void fail(std::string_view kind, std::string_view detail) {
  // Claimed before the report is written: an end of input or a lost reader
  // on another thread meanwhile must not end the process with status 0 after
  // a report that promises status 2 (nor write a second report).
  process->claimExit();
  const std::string report = errorReport(kind, detail);
  process->standardError()->writeData(
      std::span(reinterpret_cast<const std::uint8_t*>(report.data()), report.size()));
  process->exit(2);
  std::abort();  // not reached: the compiler cannot see through the virtual call
}

void reportUncaughtExceptions() {
  std::set_terminate([] {
    std::string detail = "The program stopped on an error it did not expect.";
    if (const auto exception = std::current_exception()) {
      try {
        std::rethrow_exception(exception);
      } catch (const std::exception& error) {
        detail = error.what();
      } catch (...) {
      }
    }
    fail("failed", detail);
  });
}

}  // namespace iphone_screen
