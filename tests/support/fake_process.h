#pragma once

// The process the program runs in, as a test stands in for it: standard
// input is what the test sends (and its hang-up), standard output and error
// are recorded, and the end of the process is an exception the test
// catches, so that it can look at what happened before.

#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/fake_clock.h"

namespace testing_support {

// Thrown by FakeProcess::exit in place of the end of the process.
struct ProcessEnded {
  int status;
};

// A stream the program writes to; the bytes are kept. Safe from any thread.
class RecordedStream final : public platform::FileHandle {
 public:
  bool writeData(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> availableData() override { return {}; }
  bool hungUp() override { return false; }
  void setHangupHandler(std::function<void()>) override {}
  void setReadabilityHandler(ReadabilityHandler) override {}

  std::string written() const;

 private:
  mutable std::mutex mutex_;
  std::string written_;  // guarded by mutex_
};

// Standard input with the parent at the test's end. The platform's own
// thread that watches it is the test's: a reader installed when bytes (or
// the end) are already there is called at the clock's next tick, as is a
// hang-up handler installed after the hang-up.
class FakeStandardInput final : public platform::FileHandle {
 public:
  FakeStandardInput(FakeClock& clock, Journal& journal) : clock_(clock), journal_(journal) {}

  // The parent writes `bytes`; an installed reader reads them now.
  void send(const std::string& bytes);
  // The parent's end goes: a reader meets the end of input (after what was
  // sent), or else the hang-up handler is called.
  void hangUp();

  bool writeData(std::span<const std::uint8_t>) override { return false; }
  // The next piece sent, or nothing once the parent has hung up and every
  // piece was read. Throws where a real stream would block.
  std::vector<std::uint8_t> availableData() override;
  bool hungUp() override { return hungUp_; }
  void setHangupHandler(std::function<void()> handler) override;
  void setReadabilityHandler(ReadabilityHandler handler) override;

 private:
  // Calls the reader for each piece waiting, then for the end if it came.
  void serve();

  FakeClock& clock_;
  Journal& journal_;
  std::deque<std::string> pending_;
  bool hungUp_ = false, endRead_ = false;
  std::function<void()> hangupHandler_;
  ReadabilityHandler reader_;
};

// REQUIRES: the program ends the process on the test's thread, which made
// the FakeProcess (anything else is a fault of the test, and aborts).
class FakeProcess final : public platform::Process {
 public:
  FakeProcess(FakeClock& clock, Journal& journal)
      : input(std::make_shared<FakeStandardInput>(clock, journal)), journal_(journal) {}

  std::shared_ptr<platform::FileHandle> standardInput() override { return input; }
  std::shared_ptr<platform::FileHandle> standardOutput() override { return output; }
  std::shared_ptr<platform::FileHandle> standardError() override { return error; }
  void claimExit() override;
  [[noreturn]] void exit(int status) override;

  const std::shared_ptr<FakeStandardInput> input;
  const std::shared_ptr<RecordedStream> output = std::make_shared<RecordedStream>();
  const std::shared_ptr<RecordedStream> error = std::make_shared<RecordedStream>();

 private:
  void onTestThread(const char* call) const;

  Journal& journal_;
  const std::thread::id testThread_ = std::this_thread::get_id();
};

}  // namespace testing_support
