#include "platform/sim/frame_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <span>
#include <vector>

#include "platform/mutex.h"
#include "platform/posix/io_vectors.h"
#include "platform/sim/phone_screen.h"

namespace platform::sim {
namespace {

// Reads from `descriptor` at `offset` into `into`, in order, until each is
// full; false at the end of the file or on an error.
bool readAt(int descriptor, off_t offset, std::span<iovec> into) {
  if (::lseek(descriptor, offset, SEEK_SET) != offset) return false;
  while (!into.empty()) {
    const int count = static_cast<int>(std::min<std::size_t>(into.size(), IOV_MAX));
    const ssize_t got = ::readv(descriptor, into.data(), count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    posix::consume(into, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

// Image buffers that come back when their last holder lets go, so frames do
// not cost a fresh allocation each. Buffers of another size are let go.
class BufferPool : public std::enable_shared_from_this<BufferPool> {
 public:
  // Waits until fewer than `count` buffers are out of the pool.
  void waitUntilFewerOut(std::size_t count) {
    MutexLock lock(mutex_);
    while (out_ >= count) returned_.wait(mutex_);
  }

  std::shared_ptr<ImageBuffer> take(std::size_t width, std::size_t height) {
    ImageBuffer* buffer = nullptr;
    {
      MutexLock lock(mutex_);
      ++out_;
      while (!free_.empty() && buffer == nullptr) {
        std::unique_ptr<ImageBuffer> candidate = std::move(free_.back());
        free_.pop_back();
        if (candidate->width() == width && candidate->height() == height)
          buffer = candidate.release();
      }
    }
    if (buffer == nullptr) buffer = new ImageBuffer(width, height);
    return std::shared_ptr<ImageBuffer>(buffer, [pool = weak_from_this()](ImageBuffer* returned) {
      if (auto alive = pool.lock()) {
        if (alive->giveBack(returned)) return;
      }
      delete returned;
    });
  }

 private:
  // Takes `returned` back, or gives false when the pool keeps enough.
  bool giveBack(ImageBuffer* returned) {
    MutexLock lock(mutex_);
    --out_;
    returned_.notifyAll();
    if (free_.size() >= 8) return false;
    free_.emplace_back(returned);
    return true;
  }

  Mutex mutex_;
  CondVar returned_;
  std::vector<std::unique_ptr<ImageBuffer>> free_ GUARDED_BY(mutex_);
  std::size_t out_ GUARDED_BY(mutex_) = 0;  // buffers someone holds
};

FrameSource::FrameSource(const Scenario& scenario)
    : scenario_(scenario), pool_(std::make_shared<BufferPool>()) {
  if (!scenario.replay.empty()) {
    replay_ = ::open(scenario.replay.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (replay_ >= 0 && ::fstat(replay_, &status) == 0)
      replaySize_ = static_cast<std::size_t>(status.st_size);
  }

  // A phone's capture buffers are there, and written to, before it streams.
  // Here a buffer's first frame costs the first touch of each of its pages,
  // once by the process and once by the kernel's read, tens of milliseconds
  // for a large screen that would make the first frames late: so the pool
  // starts with as many as are out at once while streaming (the program's
  // latest image, the frame being encoded, the one waiting for the encoder
  // and the one being made), each with a frame made in it, as long as they
  // are a phone's few tens of megabytes. They are frame 0, whose size may
  // come from a change at frame 0 rather than from the first size.
  const Scenario::Size size = sizeOf(0);
  const std::size_t count =
      std::min<std::size_t>(4, (64u << 20) / (size.width * size.height * 3 / 2));
  std::vector<std::shared_ptr<SampleBuffer>> made;
  for (std::size_t i = 0; i < count; ++i) made.push_back(frame(0));
}

FrameSource::~FrameSource() {
  if (replay_ >= 0) ::close(replay_);
}

void FrameSource::waitUntilFewerOut(std::size_t count) { pool_->waitUntilFewerOut(count); }

Scenario::Size FrameSource::sizeOf(std::uint64_t number) const {
  Scenario::Size size = scenario_.sizes.front();
  for (const auto& change : scenario_.sizes)
    if (change.fromFrame <= number) size = change;
  return size;
}

std::shared_ptr<SampleBuffer> FrameSource::frame(std::uint64_t number) {
  auto sample = std::make_shared<SampleBuffer>();
  sample->presentationTime = {static_cast<std::int64_t>(number) * 1000,
                              static_cast<std::int32_t>(scenario_.fps * 1000)};
  if (scenario_.noImageEvery > 0 && (number + 1) % scenario_.noImageEvery == 0) return sample;

  const Scenario::Size size = sizeOf(number);
  auto image = pool_->take(size.width, size.height);
  // Planes packed row after row: Y', then Cb Cr.
  const std::size_t chromaRow = (size.width + 1) / 2 * 2;
  const std::size_t frameBytes = size.width * image->rows(0) + chromaRow * image->rows(1);
  // Frame n shows the file's frame n, from the start again at its end: a
  // screen goes on changing whether or not a frame is taken.
  const std::size_t at =
      replaySize_ >= frameBytes ? number % (replaySize_ / frameBytes) * frameBytes : 0;
  rows_.clear();
  for (int plane = 0; plane < 2; ++plane) {
    const std::size_t rowBytes = plane == 0 ? size.width : chromaRow;
    for (std::size_t row = 0; row < image->rows(plane); ++row)
      rows_.push_back({image->mutablePlane(plane) + row * image->bytesPerRow(plane), rowBytes});
  }
  if (replay_ < 0 || replaySize_ < frameBytes || !readAt(replay_, static_cast<off_t>(at), rows_))
    paintPhoneScreen(*image, number);
  sample->imageBuffer = std::move(image);
  return sample;
}

}  // namespace platform::sim
