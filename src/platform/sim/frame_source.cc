#include "platform/sim/frame_source.h"

#include <mutex>
#include <vector>

#include "platform/sim/phone_screen.h"

namespace platform::sim {

// Image buffers that come back when their last holder lets go, so frames do
// not cost a fresh allocation each. Buffers of another size are let go.
class BufferPool : public std::enable_shared_from_this<BufferPool> {
 public:
  std::shared_ptr<ImageBuffer> take(std::size_t width, std::size_t height) {
    ImageBuffer* buffer = nullptr;
    {
      std::lock_guard lock(mutex_);
      while (!free_.empty() && buffer == nullptr) {
        std::unique_ptr<ImageBuffer> candidate = std::move(free_.back());
        free_.pop_back();
        if (candidate->width() == width && candidate->height() == height) buffer = candidate.release();
      }
    }
    if (buffer == nullptr) buffer = new ImageBuffer(width, height);
    return std::shared_ptr<ImageBuffer>(buffer, [pool = weak_from_this()](ImageBuffer* returned) {
      if (auto alive = pool.lock()) {
        std::lock_guard lock(alive->mutex_);
        if (alive->free_.size() < 8) {
          alive->free_.emplace_back(returned);
          return;
        }
      }
      delete returned;
    });
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<ImageBuffer>> free_;  // guarded by mutex_
};

FrameSource::FrameSource(const Scenario& scenario)
    : scenario_(scenario), pool_(std::make_shared<BufferPool>()) {
  if (!scenario.replay.empty()) replay_ = std::fopen(scenario.replay.c_str(), "rb");
}

FrameSource::~FrameSource() {
  if (replay_ != nullptr) std::fclose(replay_);
}

std::shared_ptr<SampleBuffer> FrameSource::frame(std::uint64_t number) {
  auto sample = std::make_shared<SampleBuffer>();
  sample->presentationTime = {static_cast<std::int64_t>(number) * 1000, static_cast<std::int32_t>(scenario_.fps * 1000)};
  if (scenario_.noImageEvery > 0 && (number + 1) % scenario_.noImageEvery == 0) return sample;

  Scenario::Size size = scenario_.sizes.front();
  for (const auto& change : scenario_.sizes)
    if (change.fromFrame <= number) size = change;

  auto image = pool_->take(size.width, size.height);
  if (replay_ == nullptr) {
    paintPhoneScreen(*image, number);
  } else {
    // Planes packed row after row: Y', then Cb Cr. At the end of the file
    // the frames start again.
    auto readFrame = [&] {
      for (int plane = 0; plane < 2; ++plane) {
        const std::size_t rowBytes = plane == 0 ? size.width : (size.width + 1) / 2 * 2;
        for (std::size_t row = 0; row < image->rows(plane); ++row)
          if (std::fread(image->mutablePlane(plane) + row * image->bytesPerRow(plane), 1, rowBytes, replay_) != rowBytes)
            return false;
      }
      return true;
    };
    if (!readFrame()) {
      std::rewind(replay_);
      readFrame();
    }
  }
  sample->imageBuffer = std::move(image);
  return sample;
}

}  // namespace platform::sim
