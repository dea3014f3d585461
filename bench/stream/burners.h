#pragma once

// Busy loops beside the program: a fixed load that takes a core each,
// so that a figure under load does not depend on who else uses the machine.

#include <memory>
#include <vector>

#include "parent/child_process.h"

namespace stream_bench {

class Burners {
 public:
  // Starts `count` busy loops, each a process of its own (stream-bench burn).
  explicit Burners(int count);
  // Ends them.
  ~Burners() = default;

 private:
  std::vector<std::unique_ptr<parent::ChildProcess>> loops_;
};

// The busy loop itself, until its parent has gone (stream-bench burn).
int burn();

}  // namespace stream_bench
