#include "recorder/recording_backlog.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace recorder {

RecordingBacklog::RecordingBacklog(SampleWriter& writer, std::function<void()> askKeyFrame,
                                   std::uint64_t limit)
    : writer_(writer), askKeyFrame_(std::move(askKeyFrame)), limit_(limit) {
  // The writer thread takes none of the process's signals, which it starts
  // with: a stop signal is for the thread that reads the pipes, whose wait
  // it ends, not for a write that a stalled disk holds.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  thread_ = std::thread([this] { write(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

RecordingBacklog::~RecordingBacklog() {
  stop(Clock::now());
  thread_.join();
}

std::uint64_t RecordingBacklog::cost(const std::string& sample) {
  return sample.size() + parent::protocol::recordingSampleOverheadBytes;
}

void RecordingBacklog::beginSession(Clock::time_point time) {
  platform::MutexLock hold(lock_);
  if (stopped_ || failed_) return;
  // One beginning is enough until a sample follows it: the file open then
  // ends at the first, and later ones add nothing, so a flood of sizes
  // costs no more than the samples between them.
  if (!waiting_.empty() && waiting_.back().kind == Item::Kind::session) return;
  waiting_.push_back({Item::Kind::session, time, nullptr, {}, false});
  changed_.notifyOne();
}

void RecordingBacklog::add(std::shared_ptr<const parent::Session> session, std::string sample,
                           bool key, Clock::time_point time) {
  bool ask = false;
  {
    platform::MutexLock hold(lock_);
    if (stopped_ || failed_) return;
    const std::uint64_t size = cost(sample);
    if (bytes_ + size > limit_ || (dropping_ && !key)) {
      if (key) asked_ = false;  // the key frame asked for came, and found no room
      if (!asked_ && (!dropping_ || bytes_ <= limit_ / 2)) asked_ = ask = true;
      dropping_ = true;
      ++dropped_;
    } else {
      if (key) asked_ = false;
      dropping_ = false;
      waiting_.push_back({Item::Kind::sample, time, std::move(session), std::move(sample), key});
      bytes_ += size;
      changed_.notifyOne();
    }
  }
  // Outside the lock: it writes a command line, which has nothing to do
  // with the writer.
  if (ask) askKeyFrame_();
}

void RecordingBacklog::stop(Clock::time_point time) {
  platform::MutexLock hold(lock_);
  if (stopped_) return;
  stopped_ = true;
  if (!failed_) waiting_.push_back({Item::Kind::stop, time, nullptr, {}, false});
  changed_.notifyAll();
}

bool RecordingBacklog::waitUntilWritten(Clock::time_point deadline) {
  platform::MutexLock hold(lock_);
  while (!written_)
    if (!changed_.waitUntil(lock_, deadline) && !written_) return false;
  return true;
}

long RecordingBacklog::dropped() const {
  platform::MutexLock hold(lock_);
  return dropped_;
}

bool RecordingBacklog::failed() const {
  platform::MutexLock hold(lock_);
  return failed_;
}

void RecordingBacklog::write() {
  for (;;) {
    Item item;
    {
      platform::MutexLock hold(lock_);
      while (waiting_.empty()) changed_.wait(lock_);
      item = std::move(waiting_.front());
      waiting_.pop_front();
    }
    const bool handed = hand(item);
    const bool last = item.kind == Item::Kind::stop;
    platform::MutexLock hold(lock_);
    // A sample's bytes count until it is written: the one a stalled disk
    // holds is in memory too.
    if (item.kind == Item::Kind::sample) bytes_ -= cost(item.sample);
    if (!handed) {
      // Nothing more can be written: what waits is let go at once.
      failed_ = true;
      waiting_.clear();
      bytes_ = 0;
    }
    if (last || failed_) break;
  }
  platform::MutexLock hold(lock_);
  written_ = true;
  changed_.notifyAll();
}

bool RecordingBacklog::hand(const Item& item) {
  switch (item.kind) {
    case Item::Kind::session:
      return writer_.beginSession(item.time);
    case Item::Kind::sample:
      return writer_.add(*item.session, item.sample, item.key, item.time);
    case Item::Kind::stop:
      break;
  }
  return writer_.stop(item.time);
}

}  // namespace recorder
