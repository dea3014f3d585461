#pragma once

#include <memory>

#include "platform/sample_buffer.h"

namespace platform {

class VideoDataOutput;

// Receives the frames of a video data output, one at a time, on the queue
// given with it. A frame that arrives while the one before is still being
// handled is discarded by the output, not queued.
class SampleBufferDelegate {
 public:
  virtual ~SampleBufferDelegate() = default;
  virtual void captureOutput(VideoDataOutput* output,
                             std::shared_ptr<const SampleBuffer> sample) = 0;
};

}  // namespace platform
