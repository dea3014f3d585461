// iphone-screen-sim: the program over this machine's backends.

#include "host/utf8.h"
#include "startup/arguments.h"
#include "startup/run_loop.h"
#include "startup/state.h"

using namespace iphone_screen;

int main(int argc, char** argv) {
  name.reset();
  for (int i = 1; i < argc; ++i) arguments.list.push_back(repairUtf8(argv[i]));
  arguments.next = 0;

  parseArguments();
  runMainLoopForever();
  return 0;
}
