#pragma once

// A recording of the program's stream into MP4 files, one per encoder
// session that got a frame (see session_files.h), each timed by arrival
// (see sample_times.h) and fragmented (see mp4_writer.h). A file starts at
// its session's first key frame, where decoding can start, and only once
// that frame has come: a recording that never got a frame leaves no file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parent/session.h"
#include "recorder/mp4_writer.h"
#include "recorder/sample_times.h"

namespace recorder {

struct RecordedFile {
  std::string path;
  std::int64_t width = 0, height = 0;
  long frames = 0;  // in its whole fragments: once finished, all it got
};

class Recording {
 public:
  using Clock = std::chrono::steady_clock;

  // A recording whose first file is `path`.
  explicit Recording(std::string path) : path_(std::move(path)) {}

  // A new encoder session began at `time`: the file of the one before ends
  // there, its last sample lasting until then.
  bool beginSession(Clock::time_point time);

  // One sample of `session`, read at `time`. False once the recording has
  // failed (see error()): a file could not be made or written.
  bool add(const parent::Session& session, const std::string& sample, bool key,
           Clock::time_point time);

  // Finishes the open file, its last sample lasting until `time`; nothing is
  // recorded after it.
  bool stop(Clock::time_point time);

  const std::vector<RecordedFile>& files() const { return files_; }
  // Samples handed to the files.
  long frames() const { return frames_; }
  // Samples not recorded: before their session's first key frame, or of a
  // session no file can hold (what notes() says).
  long skipped() const { return skipped_; }
  // Why sessions were left out, one line each.
  const std::vector<std::string>& notes() const { return notes_; }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  int errorNumber() const { return errorNumber_; }

 private:
  bool open(const parent::Session& session);
  bool fail();
  void finishFile(Clock::time_point time);

  std::string path_;
  Mp4Writer writer_;
  SampleTimes times_;
  int session_ = 0;       // the session of the open file, or the one left out
  bool leftOut_ = false;  // the current session is one no file can hold
  bool stopped_ = false;
  std::vector<RecordedFile> files_;
  std::vector<std::string> notes_;
  long frames_ = 0, skipped_ = 0;
  std::string error_;
  int errorNumber_ = 0;
};

}  // namespace recorder
