// The program under parents that hand over their pipes in unusual ways, go
// away at awkward moments or flood it, and under a device that goes away
// before it has sent anything. Each case ends within a bounded time.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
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
  // frame, and used to be lost, leaving the program waiting for ever. (An
  // unplug at each step of the start is tested in-process, in
  // capture_start_test.cc.)
  const auto finished = runProgram({.scenario = "unplugAfter=0"});
  EXPECT_FALSE(finished.finished.timedOut);
  EXPECT_EQ(finished.finished.status, 2);
  EXPECT_EQ(finished.finished.standardError, unplugReport);
  EXPECT_EQ(finished.finished.standardOutput, "");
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
      {"the device cannot be opened", {}, "inputError=busy"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> environment;
    if (!c.scenario.empty()) environment["IPHONE_SCREEN_SIM_SCENARIO"] = c.scenario;
    parent::ChildProcess child(IPHONE_SCREEN_SIM, c.arguments, environment, {.errorUnread = true});
    const auto finished = child.wait(std::chrono::seconds(60));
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

// The user the program runs as when a test needs a user of its own: one
// that owns nothing here.
constexpr const char* otherUser = "54321";

// A copy of the program that `otherUser` can run: the build may sit in a
// folder only its owner may enter (a clone in root's home folder, or in one
// that mktemp made). None when even a fresh folder in the temporary folder
// is out of that user's reach, with the reason in `why`.
std::optional<std::filesystem::path> programForOtherUser(const TemporaryDirectory& folder,
                                                         std::string& why,
                                                         const char* user = otherUser) {
  namespace fs = std::filesystem;
  const fs::path copy = folder.path() / "iphone-screen-sim";
  std::error_code error;
  fs::permissions(folder.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, error);
  if (!error) fs::copy_file(IPHONE_SCREEN_SIM, copy, error);
  if (!error)
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    error);
  if (error) {
    why = "cannot copy the program to " + folder.path().string() + ": " + error.message();
    return std::nullopt;
  }
  // Whether the user can reach it is the system's to say: ask it as them.
  parent::ChildProcess probe("/usr/bin/setpriv", {"--reuid", user, "--regid", user,
                                                  "--clear-groups", "/usr/bin/test", "-x", copy});
  probe.closeInput();
  const auto probed = probe.wait(std::chrono::seconds(30));
  if (probed.timedOut || probed.status != 0) {
    why = "user " + std::string(user) + " cannot run a program in " + folder.path().string() +
          " (a folder on its way there is closed to other users)";
    return std::nullopt;
  }
  return copy;
}

TEST(HostileParent, ALimitOnThreadsEndsTheProgramWithTheFailedReportNotASignal) {
  // RLIMIT_NPROC counts the threads of every process of the user, so the
  // program runs as a user of its own, which only root can give it. Each
  // limit lets it start a few threads fewer, and the refusal meets it at
  // another step: it either streams or ends with one report and status 2.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as a user of its own";
  TemporaryDirectory folder("other-user");
  std::string why;
  const auto program = programForOtherUser(folder, why);
  if (!program) GTEST_SKIP() << why;
  for (int threads = 1; threads <= 12; ++threads) {
    const std::string what = "at most " + std::to_string(threads) + " threads";
    parent::ChildProcess child(
        "/usr/bin/setpriv",
        {"--reuid", otherUser, "--regid", otherUser, "--clear-groups", "/usr/bin/prlimit",
         "--nproc=" + std::to_string(threads), program->string()},
        {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=64x64"}});
    // The first samples, or the end.
    child.readOutput(200, std::chrono::seconds(20));
    child.closeInput();
    const auto finished = child.wait(std::chrono::seconds(60));
    EXPECT_FALSE(finished.timedOut) << what;
    EXPECT_EQ(finished.signal, 0) << what << ": " << finished.standardError;
    // The limit bites: with one thread, nothing can start.
    if (threads == 1) {
      EXPECT_EQ(finished.status, 2) << what;
    }
    if (finished.status == 0) {
      EXPECT_EQ(finished.standardError, "") << what;
      continue;
    }
    EXPECT_EQ(finished.status, 2) << what;
    const auto& error = finished.standardError;
    ASSERT_TRUE(!error.empty() && error.back() == '\n') << what << ": " << error;
    const auto report = parseJsonObject(std::string_view(error).substr(0, error.size() - 1));
    ASSERT_TRUE(report.has_value()) << what << ": " << error;
    EXPECT_EQ(std::get<std::string>(report->at("error")), "failed") << what;
  }
}

TEST(HostileParent, ALaterSessionOpensUnderTheLimitOnThreadsThatTheFirstOpenedUnder) {
  // A new session of the encoder (a rotation; on a slow machine, a step of
  // the encoder's effort, with no rotation at all) needs the threads and
  // memory the one before it had, and no more: the limits that the first
  // session streamed under hold the stream. From one thread above the
  // lowest limit that the first session streams under, and the two above
  // it, each run goes on through the rotation. Not at the lowest: a thread
  // that has just ended still counts against the limit for a moment after
  // it was joined, until the kernel has let go of it, so there the next
  // session may find no thread free on a busy machine, whatever the program
  // does. A program that held two sessions at once needs a whole encoder's
  // threads more (five here), which one thread of margin does not give.
  // A user of its own, not the test above's: the limit counts every thread
  // of the user, so the two must not share one.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as a user of its own";
  constexpr const char* user = "54322";
  TemporaryDirectory folder("other-user-sessions");
  std::string why;
  const auto program = programForOtherUser(folder, why, user);
  if (!program) GTEST_SKIP() << why;
  int streamed = 0;  // the runs whose first session streamed
  for (int threads = 1; threads <= 256 && streamed < 4; ++threads) {
    const std::string what = "at most " + std::to_string(threads) + " threads";
    parent::ChildProcess child(
        "/usr/bin/setpriv",
        {"--reuid", user, "--regid", user, "--clear-groups", "/usr/bin/prlimit",
         "--nproc=" + std::to_string(threads), program->string()},
        {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=640x480,480x640@30"}});
    // Until the second session's first sample, or the end.
    parent::MessageSplitter splitter;
    int sizes = 0, samples = 0, secondSamples = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (secondSamples == 0 && std::chrono::steady_clock::now() < guard) {
      const auto bytes = child.takeOutput(std::chrono::milliseconds(100));
      if (!bytes) break;
      splitter.add(*bytes);
      while (auto message = splitter.next()) {
        const bool sample = message->type == code(MessageType::keyFrame) ||
                            message->type == code(MessageType::deltaFrame);
        sizes += message->type == code(MessageType::size);
        samples += sample;
        secondSamples += sample && sizes == 2;
      }
    }
    child.closeInput();
    const auto finished = child.wait(std::chrono::seconds(60));
    EXPECT_FALSE(finished.timedOut) << what;
    EXPECT_EQ(finished.signal, 0) << what << ": " << finished.standardError;
    if (samples == 0) continue;     // the limit bit before the first session streamed
    if (++streamed == 1) continue;  // the lowest limit: no margin (above)
    EXPECT_GT(secondSamples, 0) << what << ": the rotation's session did not stream";
    EXPECT_EQ(finished.status, 0) << what;
    EXPECT_EQ(finished.standardError, "") << what;
  }
  EXPECT_EQ(streamed, 4) << "no limit up to 256 threads let the program stream";
}

TEST(HostileParent, ANonBlockingStandardOutputIsWaitedForNotGivenUp) {
  // The parent's pipe holds a page: every key frame, and most frames, meet
  // a full pipe, where a non-blocking write fails with EAGAIN.
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {},
                             {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=640x480"}},
                             {.nonBlockingOutput = true, .outputPipeBytes = 4096});
  std::string stream;
  parent::MessageSplitter splitter;
  int samples = 0;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (samples < 30 && std::chrono::steady_clock::now() < guard) {
    const auto bytes = child.takeOutput(std::chrono::milliseconds(100));
    if (!bytes) break;
    stream += *bytes;
    splitter.add(*bytes);
    while (auto message = splitter.next())
      samples += message->type == code(MessageType::keyFrame) ||
                 message->type == code(MessageType::deltaFrame);
  }
  EXPECT_GE(samples, 30) << "the program gave up at the full pipe";
  EXPECT_FALSE(child.ended());
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(30));
  stream += finished.standardOutput;
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.standardError, "");

  const auto parsed = parseMessages(stream);
  EXPECT_FALSE(parsed.malformed);
  const auto decoded = decodeStream(parsed.messages);
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_GE(decoded.pictures, 30);
}

TEST(HostileParent, ANonBlockingStandardInputIsReadAsItComes) {
  TemporaryDirectory temporary("nonblocking");
  const std::string path = (temporary.path() / "shot.png").string();
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {}, {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=64x64"}},
                             {.nonBlockingInput = true});
  // Streaming has begun, and the reader has been waiting on an empty pipe.
  std::string stream = child.readOutput(1, std::chrono::seconds(30));
  child.writeInput("png " + path + "\n");
  std::vector<std::string> answers;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answers.empty() && std::chrono::steady_clock::now() < guard) {
    const auto bytes = child.takeOutput(std::chrono::milliseconds(100));
    if (!bytes) break;
    stream += *bytes;
    for (const auto& message : parseMessages(stream).messages)
      if (message.type == code(MessageType::png)) answers.push_back(message.payload);
  }
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(30));
  EXPECT_EQ(finished.status, 0);
  answers.clear();
  for (const auto& message : parseMessages(stream + finished.standardOutput).messages)
    if (message.type == code(MessageType::png)) answers.push_back(message.payload);
  EXPECT_EQ(answers, std::vector<std::string>{"{\"png\":\"" + path + "\",\"ok\":true}"});
}

TEST(HostileParent, AParentGoneDuringStartUpEndsTheProgramWithStatusZero) {
  // Waiting for an answer that never comes, or for a device among two that
  // is never named: only the parent's going can end these. It goes at once,
  // whatever the program is doing by then (each moment of start-up is
  // tested in-process, in input_hangup_test.cc).
  for (const char* scenario : {"status=notDetermined answer=never", "devices=iPhone,iPad"}) {
    parent::ChildProcess child(IPHONE_SCREEN_SIM, {}, {{"IPHONE_SCREEN_SIM_SCENARIO", scenario}});
    child.closeInput();
    const auto finished = child.wait(std::chrono::seconds(60));
    EXPECT_FALSE(finished.timedOut) << scenario;
    EXPECT_EQ(finished.status, 0) << scenario;
    EXPECT_EQ(finished.standardError, "") << scenario;
    EXPECT_EQ(finished.standardOutput, "") << scenario;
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
  while (!answer && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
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

TEST(HostileParent, AFloodOfLongLinesIsHeldBackByThePipeAndEachAnswered) {
  // 40 requests whose paths are 1 MB each: more than the bytes of paths the
  // program keeps unanswered (maxUnansweredPathBytes, 16 MB). The memory
  // this takes is measured by scripts/bench --soak.
  constexpr int requests = 40;
  const std::string path = "missing-folder/" + std::string((1 << 20) - 20, 'p');
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {},
                             {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=64x64"}});
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; i < requests; ++i) {
      if (!child.writeInput("png " + path + "\n")) return;
      ++written;
    }
  });
  // Nothing is read meanwhile, so no answer (1 MB each) gets out: the
  // program must stop reading, and the flood wait in the pipe to it.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (written < requests && child.inputUnread() < 60'000 &&
         std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LT(written, requests) << "the program took the whole flood in";

  parent::MessageSplitter splitter;
  int answers = 0, wrong = 0;
  while (answers < requests && std::chrono::steady_clock::now() < guard) {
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
  const auto finished = child.wait(std::chrono::seconds(30));
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(answers, requests);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
