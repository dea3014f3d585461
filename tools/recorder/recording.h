#pragma once

// A recording of the program's stream into MP4 files, one per encoder
// session that got a frame (see session_files.h), each timed by arrival
// (see sample_times.h) and fragmented (see mp4_writer.h). A file starts at
// its session's first key frame, where decoding can start, and only once
// that frame has come: a recording that never got a frame leaves no file.
//
// It is written on one thread, the writer of a RecordingBacklog (see
// recording_backlog.h), while another reads what it has done so far: how far
// it got is worth telling even when a stalled disk holds that thread for
// good.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "parent/session.h"
#include "platform/mutex.h"
#include "recorder/mp4_writer.h"
#include "recorder/recording_backlog.h"
#include "recorder/sample_times.h"

namespace recorder {

struct RecordedFile {
  std::string path;
  std::int64_t width = 0, height = 0;
  long frames = 0;  // in its whole fragments: once finished, all it got
};

// What a recording has done so far.
struct RecordingSummary {
  std::vector<RecordedFile> files;
  // Samples handed to the files.
  long frames = 0;
  // Samples not recorded: before their session's first key frame, or of a
  // session no file can hold (what notes says).
  long skipped = 0;
  // Why sessions were left out, one line each.
  std::vector<std::string> notes;
  // Why the recording failed (a file could not be made or written), and its
  // errno when it was one (ENOSPC); empty while it has not.
  std::string error;
  int errorNumber = 0;

  bool failed() const { return !error.empty(); }
};

class Recording final : public SampleWriter {
 public:
  // A recording whose first file is `path`.
  explicit Recording(std::string path) : path_(std::move(path)) {}

  // A new encoder session began at `time`: the file of the one before ends
  // there, its last sample lasting until then.
  bool beginSession(Clock::time_point time) override;

  // One sample of `session`, read at `time`. False once the recording has
  // failed: a file could not be made or written.
  bool add(const parent::Session& session, const std::string& sample, bool key,
           Clock::time_point time) override;

  // Finishes the open file, its last sample lasting until `time`; nothing is
  // recorded after it.
  bool stop(Clock::time_point time) override;

  // What it has done so far; any thread may ask, while another records.
  RecordingSummary summary() const;

 private:
  bool open(const parent::Session& session);
  bool fail();
  void finishFile(Clock::time_point time);
  void leaveOut(std::string note);

  // Touched only by the thread that records.
  std::string path_;
  Mp4Writer writer_;
  SampleTimes times_;
  int session_ = 0;       // the session of the open file, or the one left out
  bool leftOut_ = false;  // the current session is one no file can hold
  bool stopped_ = false;
  bool failed_ = false;

  // Written by the thread that records, read by any.
  mutable platform::Mutex lock_;
  RecordingSummary summary_ GUARDED_BY(lock_);
};

}  // namespace recorder
