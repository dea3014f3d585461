#include "stream/burners.h"

#include <unistd.h>

#include <cstdint>

namespace stream_bench {

Burners::Burners(int count) {
  for (int i = 0; i < count; ++i)
    loops_.push_back(std::make_unique<parent::ChildProcess>(
        parent::besideThisProgram("stream-bench"), std::vector<std::string>{"burn"}));
}

int burn() {
  const pid_t parent = ::getppid();
  // As `while True: pass` does: no system call but a rare look at whether
  // the benchmark is still there, so that a loop left behind ends.
  volatile std::uint64_t turns = 0;
  for (;;) {
    const std::uint64_t turn = turns;
    turns = turn + 1;
    if ((turn & 0xFFFFFF) == 0 && ::getppid() != parent) return 0;
  }
}

}  // namespace stream_bench
