/*
 * Plays the parent's side of standard input, records what is written, and turns the exit into an
 * exception. Sent bytes and the hang-up reach an installed reader at once; a handler installed
 * after them is served by an event on the fake clock.
 */
#include "support/fake_process.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

bool RecordedStream::writeData(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  written_.append(bytes.begin(), bytes.end());
  return true;
}

std::string RecordedStream::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void FakeStandardInput::send(const std::string& bytes) {
  pending_.push_back(bytes);
  if (reader_) serve();
}

void FakeStandardInput::hangUp() {
  hungUp_ = true;
  journal_.note("input hung up");
  if (reader_) {
    serve();
  } else if (hangupHandler_) {
    hangupHandler_();
  }
}

std::vector<std::uint8_t> FakeStandardInput::availableData() {
  if (!pending_.empty()) {
    const std::string next = std::move(pending_.front());
    pending_.pop_front();
    return {next.begin(), next.end()};
  }
  if (hungUp_) return {};
  throw std::logic_error("availableData with nothing to read: a real stream would block");
}

void FakeStandardInput::setHangupHandler(std::function<void()> handler) {
  journal_.note("setHangupHandler");
  hangupHandler_ = std::move(handler);
  if (hungUp_) {
    // Scheduled rather than called here, so the handler does not run inside the installing call. A
    // reader installed before the event runs takes its place.
    clock_.at(clock_.now(), [this] {
      if (!reader_) hangupHandler_();
    });
  }
}

void FakeStandardInput::setReadabilityHandler(ReadabilityHandler handler) {
  journal_.note("setReadabilityHandler");
  reader_ = std::move(handler);
  if (!pending_.empty() || hungUp_) clock_.at(clock_.now(), [this] { serve(); });
}

// The reader must call availableData each time, since that is what shortens the queue and ends the
// loop.
void FakeStandardInput::serve() {
  while (!pending_.empty()) reader_(*this);
  if (hungUp_ && !endRead_) {
    // Set before the call, so that a later or nested serve does not report the end twice.
    endRead_ = true;
    reader_(*this);
  }
}

void FakeProcess::claimExit() {
  onTestThread("claimExit");
  journal_.note("claimExit");
}

void FakeProcess::exit(int status) {
  onTestThread("exit");
  journal_.note("exit " + std::to_string(status));
  throw ProcessEnded{status};
}

void FakeProcess::onTestThread(const char* call) const {
  if (std::this_thread::get_id() == testThread_) return;
  // An exception thrown on another thread would not reach the test's catch, so this aborts
  // instead.
  std::fprintf(stderr, "FakeProcess::%s on a thread other than the test's\n", call);
  std::abort();
}

}  // namespace testing_support
