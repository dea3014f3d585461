#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/sample_buffer.h"
#include "platform/sim/scenario.h"

namespace platform::sim {

class BufferPool;

// Makes the simulated phone's frames: painted, or read from a raw NV12 file,
// at the scenario's size for each frame number. Image buffers come from a
// pool and go back to it once nobody holds them, as a capture device's do.
class FrameSource {
 public:
  explicit FrameSource(const Scenario& scenario);
  ~FrameSource();

  // Frame `number`, which may come without an image if the scenario says so.
  std::shared_ptr<SampleBuffer> frame(std::uint64_t number);

 private:
  const Scenario& scenario_;
  std::shared_ptr<BufferPool> pool_;
  std::FILE* replay_ = nullptr;
};

}  // namespace platform::sim
