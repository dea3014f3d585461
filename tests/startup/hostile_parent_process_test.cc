// The program under parents that hand over their pipes in unusual ways, go
// away at awkward moments or flood it, and under a device that goes away
// before it has sent anything. Each case ends within a bounded time.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "host/message_type.h"
#include "parent/message_splitter.h"
#include "support/json.h"
#include "support/program.h"
#include "support/temporary_directory.h"

namespace {

using namespace testing_support;
using iphone_screen::MessageType;
using parent::code;

const std::string unplugReport =
    "{\"error\":\"no-iphone\",\"detail\":\"The iPhone was unplugged.\"}\n";

TEST(HostileParent, AnUnplugBeforeTheFirstFrameEndsTheProgramWithItsReport) {
  // The device goes while the capture starts: the notice comes before any
  // frame, and used to be lost, leaving the program waiting for ever.
  for (int run = 0; run < 5; ++run) {
    const auto finished =
        runProgram({.scenario = "unplugAfter=0", .timeout = std::chrono::seconds(10)});
    EXPECT_FALSE(finished.finished.timedOut) << "run " << run;
    EXPECT_EQ(finished.finished.status, 2) << "run " << run;
    EXPECT_EQ(finished.finished.standardError, unplugReport) << "run " << run;
    EXPECT_EQ(finished.finished.standardOutput, "") << "run " << run;
  }
}

TEST(HostileParent, AReportToAStandardErrorNobodyReadsStillEndsWithStatusTwo) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string scenario;
  };
  const Case cases[] = {
      {"an unknown argument", {"--size"}, ""},
      {"camera access denied", {}, "status=denied"},
      {"no device, ever", {}, "devices="},
      {"the device cannot be opened", {}, "inputError=busy"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> environment;
    if (!c.scenario.empty()) environment["IPHONE_SCREEN_SIM_SCENARIO"] = c.scenario;
    parent::ChildProcess child(IPHONE_SCREEN_SIM, c.arguments, environment, {.errorUnread = true});
    const auto finished = child.wait(std::chrono::seconds(15));
    EXPECT_EQ(finished.signal, 0) << c.what << ": killed by a signal";
    EXPECT_EQ(finished.status, 2) << c.what;
  }
}

TEST(HostileParent, AFileSizeLimitFailsTheSaveAndNothingElse) {
  // The parent's limit on file sizes (RLIMIT_FSIZE, here 4 kB) is far below
  // a screenshot's size: the save fails, and the program goes on. Standard
  // output is a pipe, which the limit does not touch.
  TemporaryDirectory temporary("limit");
  const std::string path = (temporary.path() / "big.png").string();
  parent::ChildProcess child("/usr/bin/prlimit", {"--fsize=4096", IPHONE_SCREEN_SIM});
  child.readOutput(40, std::chrono::seconds(10));  // streaming has begun
  child.writeInput("png " + path + "\n");
  parent::MessageSplitter splitter;
  std::optional<std::string> answer;
  int samplesAfter = 0;
  const auto start = std::chrono::steady_clock::now();
  while (samplesAfter < 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    auto bytes = child.takeOutput(std::chrono::milliseconds(100));
    if (!bytes) break;
    splitter.add(*bytes);
    while (auto message = splitter.next()) {
      if (message->type == code(MessageType::png)) answer = message->payload;
      if (answer && (message->type == code(MessageType::keyFrame) ||
                     message->type == code(MessageType::deltaFrame)))
        ++samplesAfter;
    }
  }
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  EXPECT_EQ(finished.signal, 0) << "killed by a signal";
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(answer, "{\"png\":\"" + path + "\",\"ok\":false}");
  EXPECT_GE(samplesAfter, 10) << "the stream went on";
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(HostileParent, ANonBlockingStandardOutputIsWaitedForNotGivenUp) {
  // The parent is busy for 2 s while its non-blocking pipe is full.
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {},
                             {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=640x480"}},
                             {.nonBlockingOutput = true});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::string stream;
  const auto start = std::chrono::steady_clock::now();
  // A sanitized program makes its frames several times more slowly.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(sanitized ? 4 : 1)) {
    if (auto bytes = child.takeOutput(std::chrono::milliseconds(50))) stream += *bytes;
  }
  EXPECT_FALSE(child.ended()) << "the program gave up at the full pipe";
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  stream += finished.standardOutput;
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.standardError, "");

  const auto parsed = parseMessages(stream);
  EXPECT_FALSE(parsed.malformed);
  const auto decoded = decodeStream(parsed.messages);
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_GT(stream.size(), 65536u) << "more than the pipeful written before the parent came back";
}

TEST(HostileParent, ANonBlockingStandardInputIsReadAsItComes) {
  TemporaryDirectory temporary("nonblocking");
  const std::string path = (temporary.path() / "shot.png").string();
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {}, {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=64x64"}},
                             {.nonBlockingInput = true});
  child.readOutput(1, std::chrono::seconds(10));  // streaming has begun
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  child.writeInput("png " + path + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  EXPECT_EQ(finished.status, 0);
  std::vector<std::string> answers;
  for (const auto& message : parseMessages(finished.standardOutput).messages)
    if (message.type == code(MessageType::png)) answers.push_back(message.payload);
  EXPECT_EQ(answers, std::vector<std::string>{"{\"png\":\"" + path + "\",\"ok\":true}"});
}

TEST(HostileParent, AParentGoneDuringStartUpEndsTheProgramWithStatusZero) {
  // Waiting for an answer that never comes, then for a device that never
  // appears: the parent goes meanwhile.
  for (const char* scenario : {"status=notDetermined answer=never", "devices=iPhone,iPad"}) {
    parent::ChildProcess child(IPHONE_SCREEN_SIM, {}, {{"IPHONE_SCREEN_SIM_SCENARIO", scenario}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.closeInput();
    const auto start = std::chrono::steady_clock::now();
    const auto finished = child.wait(std::chrono::seconds(10));
    EXPECT_FALSE(finished.timedOut) << scenario;
    EXPECT_EQ(finished.status, 0) << scenario;
    EXPECT_EQ(finished.standardError, "") << scenario;
    EXPECT_EQ(finished.standardOutput, "") << scenario;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << scenario;
  }
}

TEST(HostileParent, ACommandSentDuringStartUpIsLeftForTheReader) {
  TemporaryDirectory temporary("early");
  const std::string path = (temporary.path() / "early.png").string();
  parent::ChildProcess child(
      IPHONE_SCREEN_SIM, {},
      {{"IPHONE_SCREEN_SIM_SCENARIO", "status=notDetermined answer=yes answerDelay=1"}});
  child.writeInput("png " + path + "\n");
  parent::MessageSplitter splitter;
  std::optional<std::string> answer;
  const auto start = std::chrono::steady_clock::now();
  while (!answer &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(sanitized ? 60 : 10)) {
    auto bytes = child.takeOutput(std::chrono::milliseconds(100));
    if (!bytes) break;
    splitter.add(*bytes);
    while (auto message = splitter.next())
      if (message->type == code(MessageType::png)) answer = message->payload;
  }
  child.closeInput();
  child.wait(std::chrono::seconds(10));
  EXPECT_EQ(answer, "{\"png\":\"" + path + "\",\"ok\":true}");
}

TEST(HostileParent, AFloodOfLongLinesIsHeldBackByThePipeAndEveryRequestIsAnswered) {
  // 300 requests whose paths are 1 MB each, sent while the parent does not
  // read for a while: before, every one waited in memory with its path.
  constexpr int requests = 300;
  const std::string path = "missing-folder/" + std::string((1 << 20) - 20, 'p');
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {},
                             {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=64x64"}});
  std::thread writer([&] {
    for (int i = 0; i < requests; ++i)
      if (!child.writeInput("png " + path + "\n")) return;
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));

  parent::MessageSplitter splitter;
  int answers = 0, wrong = 0;
  const auto start = std::chrono::steady_clock::now();
  // Under ThreadSanitizer the answers take about 90 s by themselves.
  const auto limit = std::chrono::seconds(sanitized ? 360 : 120);
  while (answers < requests && std::chrono::steady_clock::now() - start < limit) {
    auto bytes = child.takeOutput(std::chrono::milliseconds(200));
    if (!bytes) break;
    splitter.add(*bytes);
    while (auto message = splitter.next()) {
      if (message->type != code(MessageType::png)) continue;
      ++answers;
      wrong += message->payload != "{\"png\":\"" + path + "\",\"ok\":false}";
    }
  }
  writer.join();
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(answers, requests);
  EXPECT_EQ(wrong, 0);
  // A sanitizer's own memory says nothing about the program's.
  if (!sanitized) {
    EXPECT_LT(finished.maxResidentKilobytes, 200 * 1024) << "peak resident memory, kB";
  }
}

}  // namespace
