// The whole program, run as a parent runs it, over the simulated iPhone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "parent/message_splitter.h"
#include "support/json.h"
#include "support/png_file.h"
#include "support/program.h"
#include "support/temporary_directory.h"

namespace {

using namespace testing_support;
using iphone_screen::MessageType;
using parent::code;

std::string report(const std::string& kind, const std::string& detail) {
  return "{\"error\":\"" + kind + "\",\"detail\":\"" + detail + "\"}\n";
}

const std::string cameraReport = report(
    "camera", "macOS doesn't let Tarnwick use the camera, which an iPhone's screen counts as.");
const std::string noIphoneReport =
    report("no-iphone", "The iPhone's screen isn't offered: plug it in by cable and unlock it.");

std::vector<int> types(const std::vector<Message>& messages) {
  std::vector<int> all;
  for (const auto& message : messages) all.push_back(message.type);
  return all;
}

TEST(Program, EveryStartupFailureGivesItsReportAndNothingOnStandardOutput) {
  struct Case {
    const char* what;
    std::string scenario;
    std::string report;
  };
  // One case per path; every status, answer and device set is tested
  // in-process (tests/startup/stages_test.cc and device_access_test.cc).
  const Case cases[] = {
      {"access denied", "status=denied", cameraReport},
      {"the user refuses", "status=notDetermined answer=no answerDelay=0.2", cameraReport},
      {"no device, ever", "devices=", noIphoneReport},
      {"the device cannot be opened",
       "inputError=Error%20Domain=AVFoundationErrorDomain%20Code=-11814%20%22Cannot%20Record%22",
       report("failed", "Error Domain=AVFoundationErrorDomain Code=-11814 'Cannot Record'")},
      {"a scenario word the simulator cannot read", "fps=30 frames=many",
       report("failed", "Unusable simulator scenario word: frames=many")},
  };
  for (const auto& c : cases) {
    const auto run = runProgram({.scenario = c.scenario});
    EXPECT_EQ(run.finished.status, 2) << c.what;
    EXPECT_EQ(run.finished.standardError, c.report) << c.what;
    EXPECT_EQ(run.finished.standardOutput, "") << c.what;
  }
}

TEST(Program, AnEncoderThatCannotStartGivesTheSizeThenItsReport) {
  const auto run = runProgram({.scenario = "refuseEncoder=1"});
  EXPECT_EQ(run.finished.status, 2);
  EXPECT_EQ(run.finished.standardError, report("failed", "The H.264 encoder didn't start."));
  ASSERT_EQ(run.stream.messages.size(), 1u);
  EXPECT_EQ(run.stream.messages[0].type, code(MessageType::size));
  EXPECT_EQ(run.stream.messages[0].payload, "{\"width\":1170,\"height\":2532}");
  EXPECT_EQ(run.stream.trailing, 0u);
}

TEST(Program, UnplugEndsAStreamWithItsReportAndWholeMessages) {
  // Frames as fast as the program takes them, so that the unplug comes while
  // they are encoded and written, whatever the machine's pace.
  const auto run =
      runProgram({.scenario = "sizes=640x480 pace=asap unplugAfter=90 unplugOtherAfter=10"});
  EXPECT_EQ(run.finished.status, 2);
  EXPECT_EQ(run.finished.standardError, report("no-iphone", "The iPhone was unplugged."));
  EXPECT_FALSE(run.stream.malformed);
  // The exit may cut the last message short, and nothing else.
  const auto decoded = decodeStream(run.stream.messages);
  EXPECT_EQ(decoded.failures, 0);
  // Another device going away changed nothing: the stream went on past it.
  EXPECT_GT(decoded.pictures, 10);
}

TEST(Program, ChoosesTheDeviceByTheNameOnItsCommandLine) {
  // The device cannot be opened, and the report names the device tried.
  // Names equal up to composition: the bytes of the command line reach the
  // comparison as they were given.
  const auto run = runProgram({.scenario = "devices=iPad,Jose%CC%81 inputError=opening%20{name}",
                               .arguments = {"--name", "iPhone", "--name", "Jos\xC3\xA9"}});
  EXPECT_EQ(run.finished.status, 2);
  EXPECT_EQ(run.finished.standardError, report("failed", "opening Jose\xCC\x81"));
}

// The sizes of the stream's sessions in turn, a session of the same size as
// the one before counted once: a machine too busy for the encoder's effort
// (a loaded test machine) may start new sessions of the same size.
std::vector<std::string> sizesInTurn(const std::vector<Message>& messages) {
  std::vector<std::string> sizes;
  for (const auto& message : messages)
    if (message.type == code(MessageType::size) &&
        (sizes.empty() || sizes.back() != message.payload))
      sizes.push_back(message.payload);
  return sizes;
}

long count(const std::vector<Message>& messages, MessageType type) {
  return std::count_if(messages.begin(), messages.end(),
                       [&](const Message& message) { return message.type == code(type); });
}

TEST(Program, StreamsUntilStandardInputEnds) {
  const auto run = runProgram({.closeInputAfterSamples = 60});
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_EQ(run.finished.standardError, "");
  EXPECT_FALSE(run.stream.malformed);
  ASSERT_GE(run.stream.messages.size(), 3u);
  EXPECT_EQ(run.stream.messages[0].payload, "{\"width\":1170,\"height\":2532}");
  EXPECT_EQ(run.stream.messages[1].type, code(MessageType::configuration));
  EXPECT_EQ(run.stream.messages[2].type, code(MessageType::keyFrame));
  EXPECT_EQ(sizesInTurn(run.stream.messages),
            std::vector<std::string>{"{\"width\":1170,\"height\":2532}"});
  const auto decoded = decodeStream(run.stream.messages);
  EXPECT_EQ(decoded.sessions, count(run.stream.messages, MessageType::size))
      << "a record for every session";
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_GE(decoded.pictures, 60) << "about a second at 60 fps";
}

TEST(Program, ARotationStartsASecondSessionThatDecodesToo) {
  const auto run = runProgram(
      {.scenario = "sizes=1170x2532,2532x1170@30 noImageEvery=7", .closeInputAfterSamples = 50});
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_EQ(sizesInTurn(run.stream.messages),
            (std::vector<std::string>{"{\"width\":1170,\"height\":2532}",
                                      "{\"width\":2532,\"height\":1170}"}));
  const auto decoded = decodeStream(run.stream.messages);
  EXPECT_EQ(decoded.sessions, count(run.stream.messages, MessageType::size));
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_GE(decoded.pictures, 50);
}

TEST(Program, AKeyFrameLineMakesTheNextFrameAKeyFrameAndTheStreamGoesOn) {
  // Natural key frames are 120 frames apart at 60 fps; the one asked for
  // comes within a few frames of the line.
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {},
                             {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=64x64 fps=60"}});
  parent::MessageSplitter splitter;
  std::vector<Message> messages;
  int samples = 0, asked = -1, keyAfterRequest = -1, deltasAfterIt = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (deltasAfterIt < 5 && std::chrono::steady_clock::now() < deadline) {
    const auto bytes = child.takeOutput(std::chrono::milliseconds(100));
    if (!bytes) break;
    splitter.add(*bytes);
    while (auto message = splitter.next()) {
      messages.push_back({message->type, message->payload});
      const bool key = message->type == code(MessageType::keyFrame);
      if (!key && message->type != code(MessageType::deltaFrame)) continue;
      ++samples;
      if (asked < 0 && !key) {
        asked = samples;
        ASSERT_TRUE(child.writeInput("keyframe\n"));
      } else if (asked >= 0 && keyAfterRequest < 0 && key) {
        keyAfterRequest = samples;
      } else if (keyAfterRequest >= 0 && !key) {
        ++deltasAfterIt;
      }
    }
  }
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  EXPECT_EQ(finished.status, 0);
  ASSERT_GE(asked, 0);
  ASSERT_GE(keyAfterRequest, 0) << "no key frame after the request";
  EXPECT_LT(keyAfterRequest - asked, 60) << "the natural one comes 120 frames after the first";
  // One read may bring several samples, so more than five may be counted.
  EXPECT_GE(deltasAfterIt, 5);
  const auto decoded = decodeStream(messages);
  EXPECT_EQ(decoded.sessions, 1);
  EXPECT_EQ(decoded.failures, 0);
}

class ProgramScreenshots : public testing::Test {
 protected:
  TemporaryDirectory temporary{"shots"};
  const std::filesystem::path directory = temporary.path();
};

TEST_F(ProgramScreenshots, ARequestBeforeTheFirstFrameIsAnsweredBeforeTheFirstSize) {
  const std::string path = (directory / "first.png").string();
  // Both answers and the size come before the first sample.
  const auto run = runProgram({.scenario = "startDelay=0.5",
                               .input = "png " + path + "\npng " + path + ".2\n",
                               .closeInputAfterSamples = 1});
  EXPECT_EQ(run.finished.status, 0);
  ASSERT_GE(run.stream.messages.size(), 3u);
  EXPECT_EQ(
      types({run.stream.messages.begin(), run.stream.messages.begin() + 3}),
      (std::vector<int>{code(MessageType::png), code(MessageType::png), code(MessageType::size)}));
  EXPECT_EQ(run.stream.messages[0].payload, "{\"png\":\"" + path + "\",\"ok\":true}");
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(ProgramScreenshots, CommandsInPiecesAreAnsweredInOrderAndAnUnfinishedLineNever) {
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {});
  child.readOutput(40, std::chrono::seconds(10));  // streaming has begun
  const std::string a = (directory / "a.png").string(),
                    b = (directory / "caf\xC3\xA9.png").string();
  const std::string input =
      "png " + a + "\nignored line\npng " + b + "\npng " + directory.string() + "/missing/x.png\n";
  // Each piece is read by itself: the next is written once the program has
  // taken the one before from the pipe.
  for (std::size_t at = 0; at < input.size(); at += 7) {
    child.writeInput(input.substr(at, 7));
    ASSERT_TRUE(child.waitUntilInputRead(std::chrono::seconds(30))) << "piece at " << at;
  }
  child.writeInput("png " + (directory / "never.png").string());  // no line feed
  ASSERT_TRUE(child.waitUntilInputRead(std::chrono::seconds(30)));
  // Read as a parent does, until the answers are in.
  std::string stream;
  std::vector<std::string> answers;
  const auto start = std::chrono::steady_clock::now();
  while (answers.size() < 3 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    auto bytes = child.takeOutput(std::chrono::milliseconds(20));
    if (!bytes) break;
    stream += *bytes;
    answers.clear();
    for (const auto& message : parseMessages(stream).messages)
      if (message.type == code(MessageType::png)) answers.push_back(message.payload);
  }
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.standardError, "");
  answers.clear();
  for (const auto& message : parseMessages(stream + finished.standardOutput).messages)
    if (message.type == code(MessageType::png)) answers.push_back(message.payload);
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "{\"png\":\"" + a + "\",\"ok\":true}",
                         "{\"png\":\"" + b + "\",\"ok\":true}",
                         "{\"png\":\"" + directory.string() + "/missing/x.png\",\"ok\":false}",
                     }));
  EXPECT_FALSE(std::filesystem::exists(directory / "never.png"));
}

TEST_F(ProgramScreenshots, ABurstWhileStreamingIsAnsweredInOrderWithAWholeFileAtEveryAnswer) {
  // 150 requests at once over 5 paths in turn, so that every file is
  // replaced again and again while the answers are read.
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {},
                             {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=640x480"}});
  child.readOutput(40, std::chrono::seconds(10));  // streaming has begun
  std::string input;
  std::vector<std::string> paths;
  for (int i = 0; i < 150; ++i) {
    paths.push_back((directory / ("burst-" + std::to_string(i % 5) + ".png")).string());
    input += "png " + paths.back() + "\n";
  }
  child.writeInput(input);

  parent::MessageSplitter splitter;
  std::vector<std::string> answered;
  int samplesAfter = 0;
  const auto start = std::chrono::steady_clock::now();
  while ((answered.size() < paths.size() || samplesAfter < 10) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    auto bytes = child.takeOutput(std::chrono::milliseconds(100));
    if (!bytes) break;
    splitter.add(*bytes);
    while (auto message = splitter.next()) {
      if (message->type == code(MessageType::keyFrame) ||
          message->type == code(MessageType::deltaFrame))
        samplesAfter += answered.size() == paths.size();
      if (message->type != code(MessageType::png)) continue;
      const auto object = parseJsonObject(message->payload);
      ASSERT_TRUE(object.has_value());
      const auto path = std::get<std::string>(object->at("png"));
      EXPECT_TRUE(std::get<bool>(object->at("ok"))) << path;
      // Whatever request wrote it last, the file is one whole PNG of the frame.
      const auto picture = readPng(path);
      ASSERT_TRUE(picture.has_value())
          << "answer " << answered.size() << ": " << path << " is not a whole PNG";
      EXPECT_EQ(picture->width, 640);
      EXPECT_EQ(picture->height, 480);
      answered.push_back(path);
    }
  }
  child.closeInput();
  EXPECT_EQ(child.wait(std::chrono::seconds(10)).status, 0);
  EXPECT_EQ(answered, paths);
  EXPECT_GE(samplesAfter, 10) << "the stream went on";
}

TEST(Program, InputThatHasAlreadyEndedEndsTheProgramWithStatusZero) {
  const auto run = runProgram({.closeInputAfter = 0});
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_EQ(run.finished.standardError, "");
  EXPECT_FALSE(run.stream.malformed);
}

TEST(Program, AClosedReaderEndsTheProgramWithStatusZeroAndNoReport) {
  parent::ChildProcess child(IPHONE_SCREEN_SIM, {});
  child.readOutput(100'000, std::chrono::seconds(10));
  child.closeOutput();
  const auto finished = child.wait(std::chrono::seconds(10));
  EXPECT_FALSE(finished.timedOut);
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.standardError, "");
}

}  // namespace
