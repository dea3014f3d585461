// The argument parser fed any command line (arguments separated by NUL
// bytes), against a plain model: the name it keeps, or the report it ends
// the program with.

#include <cstdlib>
#include <optional>

#include "fuzz/platform_stubs.h"
#include "host/error_report.h"
#include "host/utf8.h"
#include "startup/arguments.h"
#include "startup/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace iphone_screen;
  std::vector<std::string> list;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      list.push_back(repairUtf8(current));
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (size > 0) list.push_back(repairUtf8(current));

  // The model: "--name" takes the argument after it, if any; anything else
  // is refused.
  std::optional<std::string> expectedName;
  std::optional<std::string> refused;
  for (std::size_t i = 0; i < list.size() && !refused; ++i) {
    if (list[i] != "--name") {
      refused = list[i];
    } else if (i + 1 < list.size()) {
      expectedName = list[++i];
    } else {
      expectedName.reset();
    }
  }

  name.reset();  // as main does before it parses
  arguments = Arguments{list, 0};
  try {
    parseArguments();
    if (refused || name != expectedName) std::abort();
  } catch (const fuzzing::ProcessExit& exit) {
    if (!refused || exit.status != 2) std::abort();
    if (fuzzing::takeStandardError() != errorReport("failed", "Unknown argument " + *refused))
      std::abort();
  }
  return 0;
}
