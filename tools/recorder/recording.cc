/*
 * Sorts samples by session into MP4 files and keeps a running account of them. A session's file is
 * opened by its first key frame in add() and closed by beginSession(), stop() or the first sample
 * of another session. A failed write sets failed_, which nothing clears, so later samples are
 * refused. The calls that write to disk are made without lock_, so summary() can answer while one
 * of them is stuck.
 */
#include "recorder/recording.h"

#include "recorder/session_files.h"

namespace recorder {

bool Recording::beginSession(Clock::time_point time) {
  finishFile(time);
  return !failed_;
}

bool Recording::add(const parent::Session& session, const std::string& sample, bool key,
                    Clock::time_point time) {
  if (failed_ || stopped_) return false;
  if (session.number != session_) {
    // Returns at once if beginSession() has already closed the file.
    finishFile(time);
    if (failed_) return false;
    session_ = session.number;
    leftOut_ = false;
  }
  if (!writer_.isOpen() && !leftOut_) {
    // Samples before the session's first key frame do not decode alone.
    if (!key) {
      platform::MutexLock hold(lock_);
      ++summary_.skipped;
      return true;
    }
    // open() also returns false for a session that is left out; failed_ is then still false, so
    // add() reports success.
    if (!open(session)) return !failed_;
  }
  if (leftOut_) {
    platform::MutexLock hold(lock_);
    ++summary_.skipped;
    return true;
  }
  const bool added = writer_.add(sample, key, times_.next(time));
  {
    platform::MutexLock hold(lock_);
    // Can lag behind the samples added, since those not yet in a whole fragment are not counted.
    summary_.files.back().frames = writer_.framesKept();
    if (added) ++summary_.frames;
  }
  // fail() takes lock_ itself, so the block above has to release it first.
  return added || fail();
}

bool Recording::open(const parent::Session& session) {
  const std::string name = "session " + std::to_string(session.number);
  if (!session.codec) {
    leaveOut(name + " not recorded: its configuration record cannot be read");
    return false;
  }
  if (!Mp4Writer::holds(session.width, session.height)) {
    leaveOut(name + " not recorded: an MP4 file cannot hold its size (" +
             std::to_string(session.width) + "x" + std::to_string(session.height) + ")");
    return false;
  }
  // Told before it is made: a stalled disk may hold the open for good.
  std::string path;
  {
    platform::MutexLock hold(lock_);
    // Numbered by the files listed so far: 1 while the list is empty, 2 once it holds one.
    path = sessionFile(path_, static_cast<int>(summary_.files.size()) + 1);
    summary_.files.push_back({path, session.width, session.height, 0});
  }
  if (writer_.open(path, session.width, session.height, session.configuration)) {
    times_ = {};
    return true;
  }
  {
    // No file is left: it held no frame.
    platform::MutexLock hold(lock_);
    summary_.files.pop_back();
  }
  return fail();
}

void Recording::leaveOut(std::string note) {
  // Keeps add() from trying open() again, so the session gets one note; its later samples are just
  // counted as skipped until the session number changes.
  leftOut_ = true;
  platform::MutexLock hold(lock_);
  summary_.notes.push_back(std::move(note));
  ++summary_.skipped;
}

bool Recording::stop(Clock::time_point time) {
  if (!stopped_) finishFile(time);
  stopped_ = true;
  return !failed_;
}

void Recording::finishFile(Clock::time_point time) {
  if (!writer_.isOpen()) return;
  const bool finished = writer_.finish(times_.end(time));
  {
    platform::MutexLock hold(lock_);
    summary_.files.back().frames = writer_.framesKept();
  }
  if (!finished) fail();
}

bool Recording::fail() {
  failed_ = true;
  platform::MutexLock hold(lock_);
  // The writer removed a file that kept no frame.
  if (!summary_.files.empty() && summary_.files.back().path == writer_.path() &&
      summary_.files.back().frames == 0 && !writer_.isOpen())
    summary_.files.pop_back();
  summary_.error = writer_.error();
  summary_.errorNumber = writer_.errorNumber();
  return false;
}

RecordingSummary Recording::summary() const {
  platform::MutexLock hold(lock_);
  return summary_;
}

}  // namespace recorder
