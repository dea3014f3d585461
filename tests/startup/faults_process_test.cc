// Faults and loads from outside, each within a bounded time: slow and lost
// readers, floods of commands, unplugs, restless sizes, unwritable paths.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "parent/message_splitter.h"
#include "support/json.h"
#include "support/program.h"
#include "support/temporary_directory.h"

namespace {

using namespace testing_support;
using iphone_screen::MessageType;
using parent::code;
namespace fs = std::filesystem;

class Faults : public testing::Test {
 protected:
  TemporaryDirectory temporary{"faults"};
  const fs::path directory = temporary.path();
};

TEST_F(Faults, ASlowReaderGetsFewerFramesNotMoreMemory) {
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {});
  std::string stream;
  // Read one pipeful (64 kB) every 0.3 s, far less than the stream wants, for 20 s.
  long early = 0, late = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    if (auto bytes = child.takeOutput(std::chrono::milliseconds(10))) stream += *bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (early == 0 && seconds > 5) early = child.residentKilobytes();
    if (seconds > 19) late = child.residentKilobytes();
  }
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  stream += finished.standardOutput;
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.standardError, "");

  // Whole messages throughout; the exit at the end of input may cut the one
  // that was being written to the slow reader, and nothing else.
  const auto parsed = parseMessages(stream);
  EXPECT_FALSE(parsed.malformed);
  const auto decoded = decodeStream(parsed.messages);
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_LT(decoded.pictures, 20 * 60) << "frames are dropped, not queued";
  EXPECT_GT(early, 0);
  // A sanitizer's own memory grows as it goes; only a plain build says
  // anything about the program's.
  if (!sanitized) {
    EXPECT_LT(late - early, 20 * 1024)
        << "resident memory stays flat (kB at 5 s: " << early << ", at 19 s: " << late << ")";
  }
}

TEST_F(Faults, TenThousandCommandsAreEachAnsweredOnceInOrder) {
  for (const bool chunked : {false, true}) {
    std::string input;
    std::vector<std::string> paths;
    for (int i = 0; i < 10'000; ++i) {
      paths.push_back((directory / ("shot-" + std::to_string(i) + ".png")).string());
      input += "png " + paths.back() + "\n";
    }
    parent::ChildProcess child(IPHONE_SCREEN_SIM, {},
                               {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=64x64"}});
    // Written while the answers are read, as a parent must: the program
    // stops reading commands while many are unanswered.
    std::thread writer([&] {
      if (!chunked) {
        child.writeInput(input);
        return;
      }
      std::mt19937 random(7);
      for (std::size_t at = 0; at < input.size();) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 5000)(random);
        child.writeInput(input.substr(at, length));
        at += length;
      }
    });
    std::string stream;
    std::size_t answers = 0;
    const auto start = std::chrono::steady_clock::now();
    // Under ThreadSanitizer one pass takes close to a minute by itself.
    const auto limit = std::chrono::seconds(sanitized ? 180 : 60);
    while (answers < paths.size() && std::chrono::steady_clock::now() - start < limit) {
      auto bytes = child.takeOutput(std::chrono::milliseconds(100));
      if (!bytes) break;
      stream += *bytes;
      answers = 0;
      for (const auto& message : parseMessages(stream).messages)
        answers += message.type == code(MessageType::png);
    }
    writer.join();
    child.closeInput();
    const auto finished = child.wait(std::chrono::seconds(10));
    stream += finished.standardOutput;
    EXPECT_EQ(finished.status, 0);

    std::vector<std::string> answered;
    for (const auto& message : parseMessages(stream).messages) {
      if (message.type != code(MessageType::png)) continue;
      const auto object = parseJsonObject(message.payload);
      ASSERT_TRUE(object.has_value());
      EXPECT_TRUE(std::get<bool>(object->at("ok")));
      answered.push_back(std::get<std::string>(object->at("png")));
    }
    EXPECT_EQ(answered, paths) << (chunked ? "in random chunks" : "in one write");
  }
}

TEST_F(Faults, UnplugWhileFramesAreWrittenGivesOneReportAndAWholeStream) {
  const auto run = runProgram({.scenario = "pace=asap unplugAfter=90"});
  EXPECT_EQ(run.finished.status, 2);
  EXPECT_EQ(run.finished.standardError,
            "{\"error\":\"no-iphone\",\"detail\":\"The iPhone was unplugged.\"}\n");
  EXPECT_FALSE(run.stream.malformed);
  // The exit may cut the last message short, and nothing else.
  const auto decoded = decodeStream(run.stream.messages);
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_GT(decoded.pictures, 0);
}

TEST_F(Faults, ANewSizeOnEveryFrameGivesEachSessionItsOwnSizeAndRecord) {
  std::string sizes = "sizes=640x480";
  for (int frame = 1; frame < 200; ++frame)
    sizes += frame % 2 ? ",480x640@" + std::to_string(frame) : ",640x480@" + std::to_string(frame);
  // A sanitized program makes its 200 sessions several times more slowly.
  const auto run = runProgram({.scenario = sizes + " pace=asap frames=200",
                               .closeInputAfter = sanitized ? 40.0 : 8.0,
                               .timeout = std::chrono::seconds(sanitized ? 90 : 30)});
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_FALSE(run.stream.malformed);

  // Per session: one size, then at most one record, which comes before the
  // session's samples.
  int sessions = 0, records = 0;
  bool recordThisSession = false;
  for (const auto& message : run.stream.messages) {
    if (message.type == code(MessageType::size)) {
      ++sessions;
      recordThisSession = false;
    } else if (message.type == code(MessageType::configuration)) {
      EXPECT_FALSE(recordThisSession) << "a second record in session " << sessions;
      recordThisSession = true;
      ++records;
    } else if (message.type == code(MessageType::keyFrame) ||
               message.type == code(MessageType::deltaFrame)) {
      EXPECT_TRUE(recordThisSession)
          << "a sample before its session's record, session " << sessions;
    }
  }
  EXPECT_EQ(sessions, 200);
  const auto decoded = decodeStream(run.stream.messages);
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_EQ(decoded.sessions, records);
  EXPECT_GT(decoded.pictures, 0);
}

TEST_F(Faults, TheEndOfInputInALineEndsTheProgramWithRequestsStillWaiting) {
  const std::string path = (directory / "waiting.png").string();
  const auto run = runProgram({.scenario = "startDelay=5",
                               .input = "png " + path + "\npng " + path + ".2\npng " + path + ".3",
                               .closeInputAfter = 0.5,
                               .timeout = std::chrono::seconds(4)});
  EXPECT_FALSE(run.finished.timedOut);
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_EQ(run.finished.standardError, "");
  EXPECT_EQ(run.finished.standardOutput, "") << "no frame came, so nothing was answered";
}

TEST_F(Faults, UnwritablePathsAreAnsweredFalseAndTheProgramGoesOn) {
  fs::create_directory(directory / "folder");
  std::ofstream(directory / "locked.png") << "keep";
  fs::permissions(directory / "locked.png", fs::perms::owner_read);
  const std::string paths[] = {
      (directory / "folder").string(),
      (directory / "locked.png").string(),
      (directory / std::string(5000, 'n')).string(),
      "",
      (directory / "fine.png").string(),
  };
  std::string input;
  for (const auto& path : paths) input += "png " + path + "\n";
  const auto run = runProgram({.input = input,
                               .closeInputAfterSamples = 30,
                               .timeout = std::chrono::seconds(sanitized ? 120 : 30)});
  EXPECT_EQ(run.finished.status, 0);
  std::vector<std::pair<std::string, bool>> answers;
  for (const auto& message : run.stream.messages) {
    if (message.type != code(MessageType::png)) continue;
    const auto object = parseJsonObject(message.payload);
    ASSERT_TRUE(object.has_value());
    answers.emplace_back(std::get<std::string>(object->at("png")),
                         std::get<bool>(object->at("ok")));
  }
  EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{paths[0], false},
                                                                {paths[1], false},
                                                                {paths[2], false},
                                                                {paths[3], false},
                                                                {paths[4], true}}));
  std::ifstream locked(directory / "locked.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(locked), {}), "keep");
  EXPECT_GE(decodeStream(run.stream.messages).pictures, 30) << "the stream went on";
}

}  // namespace
