#pragma once

#include <string>
#include <string_view>

namespace iphone_screen {

// The one JSON line that tells the parent why the program cannot go on:
// {"error":"KIND","detail":"DETAIL"} and a line feed. Double quotation marks
// in the detail become apostrophes; backslashes and control characters are
// escaped as JSON, and ill-formed UTF-8 becomes U+FFFD, so the line stays
// one valid JSON object whatever the detail holds. The kind goes in as it is.
std::string errorReport(std::string_view kind, std::string_view detail);

// Writes the error report on standard error, in one write whose outcome does
// not matter, and ends the process with status 2. Safe from any thread; takes
// no lock and does not wait for a message being written.
[[noreturn]] void fail(std::string_view kind, std::string_view detail = "");

// From here on, an exception that nothing catches (the system refusing the
// program a thread, or memory) ends the program as every failure does: the
// `failed` report with the exception's words as its detail, and status 2.
// Left to the C++ runtime it would abort, with a text of its own on
// standard error and a signal for a status. Each executable's main calls
// it first.
void reportUncaughtExceptions();

}  // namespace iphone_screen
