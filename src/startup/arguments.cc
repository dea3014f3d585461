#include "startup/arguments.h"

#include "host/error_report.h"
#include "startup/state.h"

namespace iphone_screen {

void parseArguments() {
  while (arguments.next < arguments.list.size()) {
    const std::string& argument = arguments.list[arguments.next++];
    if (argument != "--name") fail("failed", "Unknown argument " + argument);
    if (arguments.next < arguments.list.size()) {
      // The value is taken whatever it holds, also when it is empty or looks
      // like an option.
      name = arguments.list[arguments.next++];
    } else {
      name.reset();
    }
  }
}

}  // namespace iphone_screen
