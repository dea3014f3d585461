/*
 * Puts fakes in the program's globals and runs its stages in-process. The constructor resets the
 * program's state and then installs the fakes; the destructor lets outstanding work finish, resets
 * again and puts the real process back. Running a step turns the two exceptions that stand for an
 * exit and an endless wait into text.
 */
#include "support/fake_platform.h"

#include "host/command_reader.h"
#include "host/output_stream.h"
#include "host/process.h"
#include "host/unanswered_requests.h"
#include "screen/screen.h"
#include "startup/stages.h"
#include "startup/state.h"

namespace testing_support {
namespace {

// The program's state as a process starts with it.
void startAfresh() {
  using namespace iphone_screen;
  name.reset();
  arguments = {};
  backends = {};
  allow = 0;
  address = {};
  device.reset();
  session.reset();
  frames.reset();
  screen.reset();
  framesQueue.reset();
  output.reset();
  given = {};
  unanswered.clear();
}

}  // namespace

FakePlatform::FakePlatform() : realProcess_(iphone_screen::process) {
  startAfresh();
  iphone_screen::process = process;
  iphone_screen::backends = {capture, encoders, pictures, mainLoop};
}

FakePlatform::~FakePlatform() {
  // The reset below drops the queue, the screen and the output, so the work they still hold has to
  // finish first.
  settle();
  startAfresh();
  iphone_screen::process = realProcess_;
}

std::string FakePlatform::run(const std::function<void()>& step) {
  try {
    step();
    return "returned";
  } catch (const ProcessEnded& ended) {
    return "ended " + std::to_string(ended.status);
  } catch (const WaitsForever&) {
    return "waits for ever";
  }
}

std::string FakePlatform::runProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> line = {"iphone-screen"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : line) argv.push_back(argument.data());
  // The closing null is not counted in line.size(), so a run without arguments passes a count of
  // 1.
  argv.push_back(nullptr);
  return run([&] {
    iphone_screen::runStages(static_cast<int>(line.size()), argv.data(), process, [this] {
      journal.note("backends chosen");
      return iphone_screen::Backends{capture, encoders, pictures, mainLoop};
    });
  });
}

std::string FakePlatform::standardError() const { return process->error->written(); }

ParsedStream FakePlatform::standardOutput() const {
  settle();
  return parseMessages(process->output->written());
}

void FakePlatform::settle() const {
  using namespace iphone_screen;
  // Frames come first, because taking one can lead to further screenshots and messages. The queue
  // and the screen may be unset if the program ended early.
  if (framesQueue) framesQueue->sync([] {});
  if (screen) screen->waitForScreenshots();
  waitForWrites();
}

}  // namespace testing_support
