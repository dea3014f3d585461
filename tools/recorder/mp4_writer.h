#pragma once

// Writes one encoder session's H.264 samples into a fragmented MP4 file
// without re-encoding: the configuration record is exactly MP4's avcC, and
// the samples are already length-prefixed. The index (moov) comes first and
// each fragment (moof and mdat) is written to the file whole as soon as it is
// cut, at each key frame and at least every protocol::recordingFragmentSeconds,
// so that whatever ends the recording, even a kill that leaves no time to
// finish, the file plays up to its last whole fragment.

#include <cstdint>
#include <optional>
#include <string>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace recorder {

class Mp4Writer {
 public:
  Mp4Writer() = default;
  // Leaves an unfinished file as its whole fragments make it.
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // Whether an MP4 file can hold pictures of width × height.
  static bool holds(std::int64_t width, std::int64_t height);

  // Creates `path` for a stream of width × height with this configuration
  // record, and writes its header. False, with the reason in error(), when
  // that fails; the file is then removed, as it holds no frame.
  bool open(const std::string& path, std::int64_t width, std::int64_t height,
            const std::string& configuration);

  // Adds a sample at `time`, in ticks of protocol::recordingTimescale since
  // the file's first sample, each later than the one before. The sample
  // before it is written now that its duration is known. False on a write
  // error, after which the file is cut after its last whole fragment and
  // closed, or removed when it has none.
  bool add(const std::string& sample, bool key, std::int64_t time);

  // Writes the last sample, lasting until `end` (in ticks, after its time),
  // the last fragment and the fragments' index, and closes the file. False
  // on a write error, the file then cut after its last whole fragment (or
  // removed without one).
  bool finish(std::int64_t end);

  bool isOpen() const { return context_ != nullptr; }
  // The samples in the file's whole fragments: those that play whatever
  // happens to the process now.
  long framesKept() const { return framesKept_; }
  const std::string& path() const { return path_; }
  // Why the last call failed, and its errno when it was one (ENOSPC).
  const std::string& error() const { return error_; }
  int errorNumber() const { return errorNumber_; }

 private:
  bool writeHeld(std::int64_t duration);
  bool failed(int code);
  void abandon();

  AVFormatContext* context_ = nullptr;
  AVStream* stream_ = nullptr;
  AVPacket* held_ = nullptr;  // the last sample, waiting for its duration
  std::int64_t heldTime_ = 0;
  std::int64_t wholeBytes_ = 0;  // the file's length up to its last whole fragment
  long framesWritten_ = 0;       // handed to the muxer
  long framesKept_ = 0;          // of those, in whole fragments
  std::string path_, error_;
  int errorNumber_ = 0;
};

}  // namespace recorder
