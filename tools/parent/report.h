#pragma once

// The program's error report: one JSON line {"error":KIND,"detail":DETAIL}
// on standard error before it exits, and the reason a parent gives it.

#include <optional>
#include <string>
#include <string_view>

namespace parent {

struct Report {
  std::string kind;    // "error"
  std::string detail;  // "detail", the system's or the program's words
};

// The report that begins `standardError`: its first line, when that is a JSON
// object whose "error" and "detail" are strings. What follows the line does
// not change it; text that is no report (a crash's words) gives none.
std::optional<Report> reportOf(std::string_view standardError);

// The reason of a report: that of the first of protocol::reportRules whose
// kind and detail match, or protocol::unknownKindReason.
std::string_view reasonOf(const Report& report);

}  // namespace parent
