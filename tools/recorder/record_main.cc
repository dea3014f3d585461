// iphone-screen-record: the reference parent. Starts iphone-screen, records
// its stream into an MP4 file, asks for a screenshot, shows progress and
// sums up. Not part of the product: it shows what a parent does.
//
//   iphone-screen-record [--seconds S] [--mp4 PATH] [--png PATH]
//                        [--program PATH] [-- PROGRAM ARGUMENTS...]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "parent/child_process.h"
#include "parent/message_splitter.h"
#include "recorder/mp4_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using iphone_screen::MessageType;
using parent::code;

struct Options {
  double seconds = 5;
  std::string mp4 = "screen.mp4";
  std::string png;
  std::string program;
  std::vector<std::string> arguments;
};

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "iphone-screen-record: %s\n"
               "usage: iphone-screen-record [--seconds S] [--mp4 PATH] [--png PATH] [--program "
               "PATH] [-- ARGS...]\n",
               problem);
  std::exit(64);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + argument).c_str());
      return argv[++i];
    };
    if (argument == "--seconds") {
      options.seconds = std::atof(value().c_str());
      if (options.seconds <= 0) usage("--seconds wants a positive number");
    } else if (argument == "--mp4") {
      options.mp4 = value();
    } else if (argument == "--png") {
      options.png = value();
    } else if (argument == "--program") {
      options.program = value();
    } else if (argument == "--") {
      options.arguments.assign(argv + i + 1, argv + argc);
      break;
    } else {
      usage(("unknown argument " + argument).c_str());
    }
  }
  if (options.program.empty()) {
    options.program = parent::besideThisProgram("iphone-screen-sim");
  }
  return options;
}

// The MP4 for the n-th encoder session: the first at the path asked for, any
// later one (after the phone turned) beside it.
std::string sessionPath(const std::string& path, int session) {
  if (session == 1) return path;
  const auto dot = path.rfind('.');
  const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
  return stem + "-" + std::to_string(session) + (dot == std::string::npos ? "" : path.substr(dot));
}

struct Totals {
  long samples = 0, keyFrames = 0;
  double bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;

  parent::ChildProcess child(options.program, options.arguments);
  // Asked before the first frame: the answer comes ahead of the first size.
  if (!options.png.empty()) child.writeInput("png " + options.png + "\n");

  parent::MessageSplitter splitter;
  recorder::Mp4Writer writer;
  Totals totals, second;
  int width = 0, height = 0, sessions = 0;
  std::vector<std::string> files, answers;
  const auto started = Clock::now();
  std::optional<Clock::time_point> firstSample;
  auto lastReport = started;
  bool inputClosed = false, writeFailed = false;

  for (;;) {
    const auto bytes = child.takeOutput(std::chrono::milliseconds(50));
    if (!bytes) break;
    splitter.add(*bytes);
    const auto now = Clock::now();
    while (auto message = splitter.next()) {
      switch (message->type) {
        case code(MessageType::size):  // {"width":W,"height":H}
          std::sscanf(message->payload.c_str(), "{\"width\":%d,\"height\":%d}", &width, &height);
          std::printf("%ssize %dx%d\n", terminal ? "\r\033[K" : "", width, height);
          break;
        case code(MessageType::configuration):  // a new session's configuration record
          files.push_back(sessionPath(options.mp4, ++sessions));
          if (!writer.open(files.back(), width, height, message->payload)) {
            std::fprintf(stderr, "iphone-screen-record: %s\n", writer.error().c_str());
            writeFailed = true;
          }
          break;
        case code(MessageType::keyFrame):
        case code(MessageType::deltaFrame): {
          if (!firstSample) firstSample = now;
          const bool key = message->type == code(MessageType::keyFrame);
          const auto micros =
              std::chrono::duration_cast<std::chrono::microseconds>(now - *firstSample).count();
          if (writer.isOpen() && !writer.add(message->payload, key, micros)) writeFailed = true;
          for (Totals* t : {&totals, &second}) {
            ++t->samples;
            t->keyFrames += key;
            t->bytes += static_cast<double>(message->payload.size());
          }
          break;
        }
        case code(MessageType::png):  // {"png":PATH,"ok":BOOL}
          answers.push_back(message->payload);
          std::printf("%sscreenshot %s\n", terminal ? "\r\033[K" : "", message->payload.c_str());
          break;
      }
    }
    if (splitter.broken()) {
      std::fprintf(stderr, "iphone-screen-record: the stream is broken\n");
      break;
    }

    const double sinceReport = std::chrono::duration<double>(now - lastReport).count();
    if (sinceReport >= (terminal ? 0.5 : 1.0)) {
      std::printf("%s%6ld frames  %5.1f fps  %6.2f Mbit/s%s", terminal ? "\r\033[K" : "",
                  totals.samples, static_cast<double>(second.samples) / sinceReport,
                  second.bytes * 8 / sinceReport / 1e6, terminal ? "" : "\n");
      std::fflush(stdout);
      second = {};
      lastReport = now;
    }
    // The recording ends by closing the program's input, which ends it with status 0.
    if (!inputClosed && firstSample &&
        now - *firstSample >= std::chrono::duration<double>(options.seconds)) {
      child.closeInput();
      inputClosed = true;
    }
  }

  const auto finished = child.wait(std::chrono::seconds(10));
  const bool closed = writer.close();
  const double seconds =
      firstSample ? std::chrono::duration<double>(Clock::now() - *firstSample).count() : 0;
  std::printf("%s\n", terminal ? "\r\033[K" : "");
  std::printf("recorded   %ld frames (%ld key frames) in %.1f s: %.1f fps, %.2f Mbit/s\n",
              totals.samples, totals.keyFrames, seconds,
              seconds > 0 ? static_cast<double>(totals.samples) / seconds : 0.0,
              seconds > 0 ? totals.bytes * 8 / seconds / 1e6 : 0.0);
  for (const auto& file : files)
    std::printf("video      %s (%dx%d)\n", file.c_str(), width, height);
  for (const auto& answer : answers) std::printf("screenshot %s\n", answer.c_str());
  std::printf("program    exit status %d%s\n", finished.status,
              finished.timedOut ? " (killed: it did not end)" : "");
  if (!finished.standardError.empty()) std::printf("report     %s", finished.standardError.c_str());

  const bool ok =
      finished.status == 0 && !finished.timedOut && closed && !writeFailed && totals.samples > 0;
  return ok ? 0 : 1;
}
