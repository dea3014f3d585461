// Faults and loads from outside, each within a bounded time: slow and lost
// readers, floods of commands, unplugs, restless sizes, unwritable paths.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "parent/h264_decoder.h"
#include "parent/message_splitter.h"
#include "platform/sim/frame_code.h"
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

// The number of the last frame the simulated phone handed to the program,
// from its hand-off log; -1 before the first.
long lastHandedFrame(const fs::path& log) {
  std::ifstream file(log);
  long number = -1, nanoseconds = 0;
  while (file >> number >> nanoseconds) {
  }
  return file.eof() ? number : -1;
}

TEST_F(Faults, AReaderThatFallsBehindGetsTheNewestFramesNotABacklog) {
  // The parent's pipe holds a page, so that every frame meets a full pipe
  // while the parent does not read.
  const fs::path log = directory / "handoffs";
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {},
                             {{"IPHONE_SCREEN_SIM_SCENARIO", "handoffLog=" + log.string()}},
                             {.outputPipeBytes = 4096});
  parent::MessageSplitter splitter;
  std::vector<Message> messages;
  std::unique_ptr<parent::H264Decoder> decoder;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int round = 0; round < 2; ++round) {
    // The parent stops reading while the phone hands the program 60 frames.
    const long stalledAt = lastHandedFrame(log);
    while (lastHandedFrame(log) < stalledAt + 60 && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long resumedAt = lastHandedFrame(log);
    ASSERT_GE(resumedAt, stalledAt + 60) << "round " << round << ": the phone stopped";

    // Reading again, the parent soon gets a frame handed over after it came
    // back: the frames of the stall were dropped, not kept for it.
    int older = 0;
    bool caughtUp = false;
    while (!caughtUp && std::chrono::steady_clock::now() < guard) {
      const auto bytes = child.takeOutput(std::chrono::milliseconds(100));
      ASSERT_TRUE(bytes.has_value()) << "the program ended";
      splitter.add(*bytes);
      while (auto message = splitter.next()) {
        messages.push_back({message->type, message->payload});
        if (message->type == code(MessageType::configuration))
          decoder = std::make_unique<parent::H264Decoder>(message->payload);
        if (message->type != code(MessageType::keyFrame) &&
            message->type != code(MessageType::deltaFrame))
          continue;
        ASSERT_NE(decoder, nullptr);
        const auto picture = decoder->decode(message->payload);
        ASSERT_TRUE(picture.has_value()) << "a sample that does not decode";
        const auto number = platform::sim::readFrameCode(
            picture->y.data(), static_cast<std::size_t>(picture->width),
            static_cast<std::size_t>(picture->width), static_cast<std::size_t>(picture->height));
        ASSERT_TRUE(number.has_value());
        if (static_cast<long>(*number) >=
            resumedAt % static_cast<long>(platform::sim::frameCodeModulus)) {
          caughtUp = true;
        } else {
          ++older;
        }
      }
    }
    EXPECT_TRUE(caughtUp) << "round " << round;
    EXPECT_LE(older, 10) << "round " << round
                         << ": samples of frames from before the parent came back";
  }
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(30));
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.standardError, "");
  splitter.add(finished.standardOutput);
  while (auto message = splitter.next()) messages.push_back({message->type, message->payload});
  EXPECT_FALSE(splitter.broken());
  EXPECT_EQ(decodeStream(messages).failures, 0);
}

TEST_F(Faults, ACommandFloodIsAnsweredOnceEachInOrder) {
  // More requests than may be unanswered at once (maxUnansweredRequests,
  // 1024), so that the reader stops and goes on again while they come.
  for (const bool chunked : {false, true}) {
    std::string input;
    std::vector<std::string> paths;
    for (int i = 0; i < 1500; ++i) {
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
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (answers < paths.size() && std::chrono::steady_clock::now() < guard) {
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

TEST_F(Faults, ANewSizeOnEveryFrameGivesEachSessionItsOwnSizeAndRecord) {
  constexpr int frames = 100;
  std::string sizes = "sizes=640x480";
  for (int frame = 1; frame < frames; ++frame)
    sizes += frame % 2 ? ",480x640@" + std::to_string(frame) : ",640x480@" + std::to_string(frame);
  // Input ends once the last session's size is out.
  int sizesSeen = 0;
  const auto run =
      runProgram({.scenario = sizes + " pace=asap frames=" + std::to_string(frames),
                  .closeInputWhen = [&](const Message& message) {
                    return message.type == code(MessageType::size) && ++sizesSeen == frames;
                  }});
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
  EXPECT_EQ(sessions, frames);
  const auto decoded = decodeStream(run.stream.messages);
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_EQ(decoded.sessions, records);
  EXPECT_GT(decoded.pictures, 0);
}

TEST_F(Faults, TheEndOfInputInALineEndsTheProgramWithRequestsStillWaiting) {
  const std::string path = (directory / "waiting.png").string();
  // The first frame would come long after the guard: the end of input
  // must end the program without waiting for it.
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {},
                             {{"IPHONE_SCREEN_SIM_SCENARIO", "startDelay=600"}});
  child.writeInput("png " + path + "\npng " + path + ".2\npng " + path + ".3");
  // Only the command reader reads: once the pipe is empty, the requests wait
  // in the program and the last line is unfinished.
  ASSERT_TRUE(child.waitUntilInputRead(std::chrono::seconds(60)));
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(60));
  EXPECT_FALSE(finished.timedOut);
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.standardError, "");
  EXPECT_EQ(finished.standardOutput, "") << "no frame came, so nothing was answered";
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
  const auto run = runProgram({.input = input, .closeInputAfterSamples = 30});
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

TEST_F(Faults, TheFramesThePhoneMakesAheadStayWithinTheirBoundWhateverSizeFrameZeroHas) {
  // The simulated phone makes frames in its buffers before it streams, at
  // most 64 MiB of them: a frame of 8192x8192 (96 MiB) is made only when
  // due. Frame 0 takes that size from the first size or from a change at 0.
  for (const std::string sizes : {"8192x8192", "16x16,8192x8192@0"}) {
    const fs::path log = directory / "handoffs";
    fs::remove(log);
    // No frame is ever due: all that is made is made ahead.
    parent::ChildProcess child(IPHONE_SCREEN_SIM, {},
                               {{"IPHONE_SCREEN_SIM_SCENARIO",
                                 "sizes=" + sizes + " frames=0 handoffLog=" + log.string()}});
    // The phone opens its log once its buffers are made.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(log) && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(log)) << sizes << ": the phone never started";
    child.closeInput();
    const auto finished = child.wait(std::chrono::seconds(30));
    EXPECT_EQ(finished.status, 0) << sizes << ": " << finished.standardError;
    // The program's own few megabytes (more under a sanitizer) and no
    // frame: four of them would be 384 MiB.
    EXPECT_LT(finished.maxResidentKilobytes, 192 * 1024) << sizes;
  }
}

}  // namespace
