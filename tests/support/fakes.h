#pragma once

// In-process stand-ins for the platform, scripted by tests to reach cases no
// real backend produces on demand. Each records what was done to it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/compression_session.h"
#include "platform/file_handle.h"
#include "platform/png_writer.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// Parameter sets as a test chooses them, with failures on request.
class FakeFormatDescription final : public platform::FormatDescription {
 public:
  std::vector<Bytes> sets;
  int nalUnitHeaderLength = 4;
  std::optional<std::size_t> countFails;  // status error on the count query
  std::optional<std::size_t> failAt;      // status error when fetching this set
  std::optional<std::size_t> nullAt;      // a null pointer for this set

  platform::Status h264ParameterSetAtIndex(std::size_t index, const std::uint8_t** set,
                                           std::size_t* setSize, std::size_t* setCount,
                                           int* headerLength) const override;
};

// A block buffer whose data pointer can fail or be null.
class FailingBlockBuffer final : public platform::BlockBuffer {
 public:
  explicit FailingBlockBuffer(platform::Status status) : status_(status) {}
  platform::Status dataPointer(std::size_t, std::size_t* lengthAtOffset, std::size_t* totalLength,
                               const std::uint8_t** pointer) const override;
  platform::Status copyDataBytes(std::size_t, std::size_t, std::uint8_t*) const override {
    return -1;
  }

 private:
  platform::Status status_;  // noErr: succeeds with a null pointer
};

struct EncodedFrame {
  std::shared_ptr<const platform::ImageBuffer> image;
  platform::MediaTime presentationTime;
  platform::FrameProperties properties;
  platform::OutputHandler handler;
};

// A compression session that keeps the frames it is given; the test calls
// their handlers as the encoder would.
class FakeCompressionSession final : public platform::CompressionSession {
 public:
  FakeCompressionSession(std::int32_t w, std::int32_t h) : width(w), height(h) {}

  platform::Status setProperty(platform::CompressionProperty key,
                               const platform::PropertyValue& value) override {
    properties.emplace_back(key, value);
    return platform::noErr;
  }
  platform::Status prepareToEncodeFrames() override {
    prepared = true;
    return platform::noErr;
  }
  platform::Status encodeFrame(std::shared_ptr<const platform::ImageBuffer> image,
                               platform::MediaTime time, platform::MediaTime,
                               const platform::FrameProperties& frameProperties,
                               platform::OutputHandler handler) override {
    frames.push_back({std::move(image), time, frameProperties, std::move(handler)});
    return platform::noErr;
  }
  void invalidate() override { invalidated = true; }
  bool wantsNewSession() const override { return wantsNew; }

  const std::int32_t width, height;
  std::vector<std::pair<platform::CompressionProperty, platform::PropertyValue>> properties;
  bool prepared = false;
  bool invalidated = false;
  bool wantsNew = false;  // what wantsNewSession says
  std::vector<EncodedFrame> frames;
};

class FakeCompressionSessions final : public platform::CompressionSessions {
 public:
  std::shared_ptr<platform::CompressionSession> create(std::int32_t width,
                                                       std::int32_t height) override {
    if (refuse) return nullptr;
    sessions.push_back(std::make_shared<FakeCompressionSession>(width, height));
    return sessions.back();
  }

  bool refuse = false;
  std::vector<std::shared_ptr<FakeCompressionSession>> sessions;
};

// Records every encoding and every save; fails the saves to the paths it is
// told to. Its "PNG" is the address of the image it was made from, so each
// save tells which frame it shows.
class FakePngWriter final : public platform::PngWriter {
 public:
  std::shared_ptr<const std::vector<std::uint8_t>> encode(
      const platform::ImageBuffer& image) override {
    encoded.push_back(&image);
    const auto address = reinterpret_cast<std::uintptr_t>(&image);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    return std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + sizeof address);
  }
  bool save(std::span<const std::uint8_t> png, const std::string& path) override {
    std::uintptr_t address = 0;
    std::memcpy(&address, png.data(), std::min(png.size(), sizeof address));
    saves.push_back({reinterpret_cast<const platform::ImageBuffer*>(address), path});
    return failing.count(path) == 0;
  }

  struct Save {
    const platform::ImageBuffer* image;
    std::string path;
  };
  std::vector<const platform::ImageBuffer*> encoded;
  std::vector<Save> saves;
  std::set<std::string> failing;
};

// Standard input as a list of reads; the end of input once they are used up.
class FakeInput final : public platform::FileHandle {
 public:
  explicit FakeInput(std::deque<std::string> reads) : reads_(std::move(reads)) {}
  bool writeData(std::span<const std::uint8_t>) override { return false; }
  std::vector<std::uint8_t> availableData() override {
    if (reads_.empty()) return {};
    std::string next = std::move(reads_.front());
    reads_.pop_front();
    return {next.begin(), next.end()};
  }
  bool hungUp() override {
    {
      std::lock_guard lock(mutex_);
      asked_ = true;
    }
    askedChanged_.notify_all();
    return hangsUp;
  }
  void setHangupHandler(std::function<void()>) override {}
  void setReadabilityHandler(ReadabilityHandler) override {}

  // Waits until the reader has asked whether the parent has gone (true), or
  // `timeout` has passed (false). The reader asks only while it waits for a
  // place among the unanswered requests.
  bool waitUntilAskedWhetherHungUp(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return askedChanged_.wait_for(lock, timeout, [this] { return asked_; });
  }

  bool hangsUp = false;  // what hungUp() says: the parent has gone

 private:
  std::deque<std::string> reads_;
  std::mutex mutex_;
  std::condition_variable askedChanged_;
  bool asked_ = false;  // guarded by mutex_
};

// An encoded sample as a test wants it.
std::shared_ptr<platform::SampleBuffer> encodedSample(
    Bytes bytes, std::shared_ptr<const platform::FormatDescription> format,
    std::optional<platform::AttachmentsArray> attachments = std::nullopt);

// A format description with a plausible SPS (High profile) and PPS.
std::shared_ptr<FakeFormatDescription> highProfileFormat(std::uint8_t tag = 0);

// A captured frame of width × height.
std::shared_ptr<platform::SampleBuffer> capturedFrame(std::size_t width, std::size_t height,
                                                      std::int64_t timeValue = 0);

}  // namespace testing_support
