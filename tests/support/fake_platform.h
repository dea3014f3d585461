#pragma once

// Everything the start-up stages run over, faked: the process, the capture,
// the encoders, the PNG writer and the main run loop, on one fake clock and
// one journal. For as long as it lives it stands in for the program's
// process and backends, and the program's state starts afresh; the stages
// run in-process, on the test's thread, in no time.

#include <functional>
#include <memory>
#include <string>

#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/fake_process.h"
#include "support/fakes.h"
#include "support/message_stream.h"

namespace testing_support {

class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Runs `step` of the program and tells how it came out: "returned",
  // "ended N" (the process ended with status N), or "waits for ever".
  std::string run(const std::function<void()>& step);

  // The program with `arguments` (after its own name), from runStages on,
  // over this platform.
  std::string runProgram(const std::vector<std::string>& arguments = {});

  // What the program wrote on standard error; on standard output, split
  // into messages once every message under way is written.
  std::string standardError() const;
  ParsedStream standardOutput() const;

  // Waits until the frames handed over so far have been taken, and the
  // screenshots and messages they led to are out.
  void settle() const;

  FakeClock clock;
  Journal journal{clock};
  const std::shared_ptr<FakeProcess> process = std::make_shared<FakeProcess>(clock, journal);
  const std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>(clock, journal);
  const std::shared_ptr<FakeCompressionSessions> encoders =
      std::make_shared<FakeCompressionSessions>();
  const std::shared_ptr<FakePngWriter> pictures = std::make_shared<FakePngWriter>();
  const std::shared_ptr<FakeMainRunLoop> mainLoop = std::make_shared<FakeMainRunLoop>(clock);

 private:
  std::shared_ptr<platform::Process> realProcess_;
};

}  // namespace testing_support
