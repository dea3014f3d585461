#pragma once

// Runs the real program (iphone-screen-sim under a scenario, or
// iphone-screen over test devices), as a parent would.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "parent/child_process.h"
#include "support/message_stream.h"

namespace testing_support {

struct ProgramRun {
  parent::Finished finished;
  ParsedStream stream;
  double seconds = 0;  // from start to exit
};

struct ProgramOptions {
  std::string program = IPHONE_SCREEN_SIM;
  std::map<std::string, std::string> environment;  // added to this process's
  std::string scenario;                            // IPHONE_SCREEN_SIM_SCENARIO
  std::vector<std::string> arguments;
  std::string input;               // written at once
  double closeInputAfter = -1;     // seconds; below 0: never closed by the test
  int closeInputAfterSamples = 0;  // if above 0: closed once this many samples came
                                   // (or closeInputAfter passed, whichever is first)
  // If set: input is closed once it is true of a message, each checked as
  // it comes (or once closeInputAfter passed).
  std::function<bool(const Message&)> closeInputWhen;
  parent::Streams streams;
  // A guard against a program that hangs, never a measure of its pace.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// Runs the program until it ends (or the timeout kills it).
ProgramRun runProgram(const ProgramOptions& options);

// How many samples of the stream decode with libavcodec, session by session
// (each from its configuration record), and how many do not.
struct Decoded {
  int pictures = 0, failures = 0, sessions = 0;
};
Decoded decodeStream(const std::vector<Message>& messages);

}  // namespace testing_support
