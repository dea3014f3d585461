#pragma once

// Writes the program's H.264 samples into an MP4 file without re-encoding:
// the configuration record is exactly MP4's avcC, and the samples are
// already length-prefixed.

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVStream;

namespace recorder {

class Mp4Writer {
 public:
  Mp4Writer() = default;
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // Opens `path` for a stream of width × height with this configuration
  // record. False, with the reason in error(), when that fails.
  bool open(const std::string& path, int width, int height, const std::string& configuration);

  // Adds one sample, taken at `microseconds` since the recording began.
  bool add(const std::string& sample, bool key, std::int64_t microseconds);

  // Finishes the file; false if the trailer could not be written.
  bool close();

  bool isOpen() const { return context_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  AVFormatContext* context_ = nullptr;
  AVStream* stream_ = nullptr;
  std::int64_t lastFrame_ = -1;  // in 60 Hz frames since the recording began
  std::string error_;
};

}  // namespace recorder
