#pragma once

// The samples a recording has taken and not yet written, between the thread
// that reads the program's pipes, which hands them over and never waits
// here, and a writer thread of the backlog's own, which hands them to the
// files. A disk that is slow, or stalled for minutes (a network share, a
// dying USB disk, a pipe nobody reads), must hold neither the reading of the
// program's output (the program would drop frames, and its screenshots,
// progress and the recording's end would wait) nor the parent's memory.
//
// So the backlog is bounded: samples waiting, the one being written
// included, cost at most `limit` bytes (protocol::recordingBacklogBytes), the
// rule of every recorder of the program. Past the bound a sample is dropped,
// and so is every sample after it up to the next key frame that fits, so
// that what is written always decodes: a key frame and the deltas after it.
// The key frame is asked for at once when dropping starts. A key frame that
// comes and finds no room is dropped too; another is asked for only once the
// backlog has drained to half its bound, since on a stalled disk each key
// frame asked for would be dropped in turn and cost the stream as much as
// many deltas.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "parent/protocol.h"
#include "parent/session.h"
#include "platform/mutex.h"

namespace recorder {

// What the backlog's writer thread hands the samples to: the recording's
// files (a fake in the tests). Each call comes on that thread, in the order
// the samples were taken, and returns false once the writer has failed
// (a file that cannot be made or written), after which it is handed nothing.
class SampleWriter {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~SampleWriter() = default;
  // A new encoder session began at `time`.
  virtual bool beginSession(Clock::time_point time) = 0;
  // One sample of `session`, read at `time`.
  virtual bool add(const parent::Session& session, const std::string& sample, bool key,
                   Clock::time_point time) = 0;
  // The recording stopped at `time`: the last call.
  virtual bool stop(Clock::time_point time) = 0;
};

class RecordingBacklog {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the writer thread, which hands `writer` everything taken.
  // `askKeyFrame` is called on the thread that takes the samples, when they
  // start being dropped; it must not wait either.
  RecordingBacklog(SampleWriter& writer, std::function<void()> askKeyFrame,
                   std::uint64_t limit = parent::protocol::recordingBacklogBytes);
  // Stops the recording if it was not, and waits for the writer thread.
  // REQUIRES: the writer returns (waitUntilWritten() gave true); a process
  // whose disk keeps its writer for ever leaves with _exit instead.
  ~RecordingBacklog();
  RecordingBacklog(const RecordingBacklog&) = delete;
  RecordingBacklog& operator=(const RecordingBacklog&) = delete;

  // What the pipes' thread hands over; none of them waits. Nothing is taken
  // after stop(), or once the writer has failed.
  void beginSession(Clock::time_point time);
  void add(std::shared_ptr<const parent::Session> session, std::string sample, bool key,
           Clock::time_point time);
  // The recording stops at `time`: what was taken is still written, then
  // the writer is stopped.
  void stop(Clock::time_point time);

  // Waits until the writer has been handed everything, the stop included, or
  // has failed (true), or until `deadline` (false).
  bool waitUntilWritten(Clock::time_point deadline);

  // The samples dropped past the bound.
  long dropped() const;
  // The writer has failed; what waited was dropped with it.
  bool failed() const;
  // What a sample costs the bound: its bytes and its place in the queue, so
  // that a flood of empty samples is bounded too.
  static std::uint64_t cost(const std::string& sample);

 private:
  // A session's beginning, a sample, or the stop.
  struct Item {
    enum class Kind { session, sample, stop } kind = Kind::sample;
    Clock::time_point time;
    std::shared_ptr<const parent::Session> session;
    std::string sample;
    bool key = false;
  };

  void write();
  bool hand(const Item& item);

  SampleWriter& writer_;
  const std::function<void()> askKeyFrame_;
  const std::uint64_t limit_;

  mutable platform::Mutex lock_;
  platform::CondVar changed_;
  std::deque<Item> waiting_ GUARDED_BY(lock_);
  std::uint64_t bytes_ GUARDED_BY(lock_) = 0;  // waiting, and being written
  bool dropping_ GUARDED_BY(lock_) = false;    // until the next key frame that fits
  bool asked_ GUARDED_BY(lock_) = false;       // for a key frame, since the last one came
  bool stopped_ GUARDED_BY(lock_) = false;     // nothing more is taken
  bool failed_ GUARDED_BY(lock_) = false;
  bool written_ GUARDED_BY(lock_) = false;  // the writer has had its last call
  long dropped_ GUARDED_BY(lock_) = 0;

  std::thread thread_;  // last: it starts once everything it uses is made
};

}  // namespace recorder
