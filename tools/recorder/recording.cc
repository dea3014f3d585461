#include "recorder/recording.h"

#include "recorder/session_files.h"

namespace recorder {

bool Recording::beginSession(Clock::time_point time) {
  finishFile(time);
  return !failed();
}

bool Recording::add(const parent::Session& session, const std::string& sample, bool key,
                    Clock::time_point time) {
  if (failed() || stopped_) return false;
  if (session.number != session_) {
    finishFile(time);
    if (failed()) return false;
    session_ = session.number;
    leftOut_ = false;
  }
  if (!writer_.isOpen() && !leftOut_) {
    // Samples before the session's first key frame do not decode alone.
    if (!key) {
      ++skipped_;
      return true;
    }
    if (!open(session)) return !failed();
  }
  if (leftOut_) {
    ++skipped_;
    return true;
  }
  const bool added = writer_.add(sample, key, times_.next(time));
  files_.back().frames = writer_.framesKept();
  if (!added) return fail();
  ++frames_;
  return true;
}

bool Recording::open(const parent::Session& session) {
  const std::string name = "session " + std::to_string(session.number);
  if (!session.codec) {
    notes_.push_back(name + " not recorded: its configuration record cannot be read");
    leftOut_ = true;
  } else if (!Mp4Writer::holds(session.width, session.height)) {
    notes_.push_back(name + " not recorded: an MP4 file cannot hold its size (" +
                     std::to_string(session.width) + "x" + std::to_string(session.height) + ")");
    leftOut_ = true;
  }
  if (leftOut_) {
    ++skipped_;
    return false;
  }
  const std::string path = sessionFile(path_, static_cast<int>(files_.size()) + 1);
  if (!writer_.open(path, session.width, session.height, session.configuration)) return fail();
  times_ = {};
  files_.push_back({path, session.width, session.height, 0});
  return true;
}

bool Recording::stop(Clock::time_point time) {
  if (!stopped_) finishFile(time);
  stopped_ = true;
  return !failed();
}

void Recording::finishFile(Clock::time_point time) {
  if (!writer_.isOpen()) return;
  const bool finished = writer_.finish(times_.end(time));
  files_.back().frames = writer_.framesKept();
  if (!finished) fail();
}

bool Recording::fail() {
  error_ = writer_.error();
  errorNumber_ = writer_.errorNumber();
  return false;
}

}  // namespace recorder
