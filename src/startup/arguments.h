#pragma once

namespace iphone_screen {

// Reads `arguments` to their end and sets `name`. The command line is any
// number of "--name VALUE" pairs; the last one decides, and a "--name" with
// nothing after it sets `name` back to none. Any other argument ends the
// process with the "failed" report "Unknown argument ..." and status 2.
void parseArguments();

}  // namespace iphone_screen
