#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <vector>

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

  // Waits until the program holds fewer than `count` of the frames' images.
  void waitUntilFewerOut(std::size_t count);

  // Frame `number`, which may come without an image if the scenario says so.
  std::shared_ptr<SampleBuffer> frame(std::uint64_t number);

 private:
  // The scenario's size for frame `number`: the last change made by then.
  Scenario::Size sizeOf(std::uint64_t number) const;

  const Scenario& scenario_;
  std::shared_ptr<BufferPool> pool_;
  // The replayed file, read from the page cache straight into an image
  // buffer's rows: a phone hands over frames without the program's own
  // cores copying them, and a copy more here would take time from the
  // encoder that a real device does not.
  int replay_ = -1;
  std::size_t replaySize_ = 0;
  std::vector<iovec> rows_;  // where each row of the frame being read goes
};

}  // namespace platform::sim
