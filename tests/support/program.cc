/*
 * Starts the program as a child process, feeds it input, and gathers its output, exit and messages
 * into one result. When the options ask for the input to be closed on a time, a sample count or a
 * message, the output is read and split as it comes; otherwise all of it is left to the final
 * wait. The decoding half takes such a list of messages and counts what a decoder makes of the
 * samples.
 */
#include "support/program.h"

#include "parent/h264_decoder.h"
#include "parent/message_splitter.h"

namespace testing_support {

using iphone_screen::MessageType;
using parent::code;
using parent::H264Decoder;

ProgramRun runProgram(const ProgramOptions& options) {
  std::map<std::string, std::string> environment = options.environment;
  if (!options.scenario.empty()) environment["IPHONE_SCREEN_SIM_SCENARIO"] = options.scenario;
  const auto start = std::chrono::steady_clock::now();
  parent::ChildProcess child(options.program, options.arguments, environment, options.streams);
  if (!options.input.empty()) child.writeInput(options.input);
  std::string kept;
  // With only a count or a predicate set, half the timeout bounds the wait: 30 seconds of the
  // default 60. A closeInputAfter of 0 skips the loop and closes at once.
  if (options.closeInputAfter >= 0 || options.closeInputAfterSamples > 0 ||
      options.closeInputWhen) {
    // Keep reading meanwhile, so that the program never waits on a full pipe.
    const double seconds = options.closeInputAfter >= 0
                               ? options.closeInputAfter
                               : std::chrono::duration<double>(options.timeout).count() / 2;
    const auto until = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(seconds));
    parent::MessageSplitter splitter;
    int samples = 0;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < until) {
      auto bytes = child.takeOutput(std::chrono::milliseconds(20));
      if (!bytes) break;
      kept += *bytes;
      splitter.add(*bytes);
      while (auto message = splitter.next()) {
        samples += message->type == code(MessageType::keyFrame) ||
                   message->type == code(MessageType::deltaFrame);
        if (options.closeInputWhen &&
            options.closeInputWhen({message->type, std::string(message->payload)}))
          seen = true;
      }
      if (options.closeInputAfterSamples > 0 && samples >= options.closeInputAfterSamples) break;
    }
    child.closeInput();
  }
  ProgramRun run;
  run.finished = child.wait(options.timeout);
  // What the loop took came first, so it goes in front; parsing needs the bytes in order.
  run.finished.standardOutput = kept + run.finished.standardOutput;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.stream = parseMessages(run.finished.standardOutput);
  return run;
}

Decoded decodeStream(const std::vector<Message>& messages) {
  Decoded decoded;
  std::unique_ptr<H264Decoder> decoder;
  for (const auto& message : messages) {
    if (message.type == code(MessageType::configuration)) {
      decoder = std::make_unique<H264Decoder>(message.payload);
      ++decoded.sessions;
    } else if (message.type == code(MessageType::keyFrame) ||
               message.type == code(MessageType::deltaFrame)) {
      // A sample before the first configuration has no decoder and counts as a failure.
      if (decoder && decoder->decode(message.payload)) {
        ++decoded.pictures;
      } else {
        ++decoded.failures;
      }
    }
  }
  return decoded;
}

}  // namespace testing_support
