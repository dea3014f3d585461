// iphone-screen-record: the reference parent. Starts iphone-screen, records
// its stream into MP4 files, asks for a screenshot, shows progress and sums
// up. Not part of the product: it shows what a parent does.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parent/protocol.h"
#include "parent/screen_reader.h"
#include "recorder/options.h"
#include "recorder/recording.h"
#include "recorder/recording_backlog.h"

namespace {

using iphone_screen::MessageType;
using parent::Clock;
using parent::code;
using recorder::CommandLine;

// The signal that asked the recording to stop, and how many came: set by the
// handler, read by the loop.
volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t stopRequests = 0;

void onStopSignal(int signal) {
  stopSignal = signal;
  stopRequests = stopRequests + 1;
}

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait on the pipes returns, and the loop sees the request.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

struct Totals {
  long samples = 0, keyFrames = 0;
  double bytes = 0;
};

std::string describeScreenshot(parent::ScreenshotOutcome outcome) {
  switch (outcome) {
    case parent::ScreenshotOutcome::saved:
      return "saved";
    case parent::ScreenshotOutcome::notSaved:
      return "not saved (the program could not)";
    case parent::ScreenshotOutcome::passedOver:
      return "never answered (a later answer came first)";
    case parent::ScreenshotOutcome::ended:
    case parent::ScreenshotOutcome::waiting:
      break;
  }
  return "never answered (the program ended first)";
}

std::string describeEnding(const parent::Ending& ending) {
  const auto& exit = ending.exit;
  std::string how = exit.signal != 0 ? "killed by signal " + std::to_string(exit.signal)
                                     : "exit status " + std::to_string(exit.status);
  if (exit.killed == parent::Kill::closeTimeout) how += ", killed: it did not end when asked";
  if (exit.killed == parent::Kill::brokenStream) how += ", killed: its stream was broken";
  if (exit.killed == parent::Kill::closedOutput)
    how += ", killed: it closed its output and did not exit";
  if (!exit.started) return "not-started (the program could not be started)";
  std::string text = ending.reason ? *ending.reason : "clean";
  if (ending.report) text += " (" + ending.report->kind + ": " + ending.report->detail + ")";
  return text + ", " + how;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = recorder::parseCommandLine({argv + 1, argv + argc});
  switch (line.asks) {
    case CommandLine::Asks::help:
      std::fputs(recorder::help().c_str(), stdout);
      return 0;
    case CommandLine::Asks::version:
      std::printf("iphone-screen-record %.*s\n", static_cast<int>(parent::protocol::version.size()),
                  parent::protocol::version.data());
      return 0;
    case CommandLine::Asks::wrong:
      std::fprintf(stderr, "iphone-screen-record: %s\n%s", line.problem.c_str(), recorder::usage);
      return 64;
    case CommandLine::Asks::record:
      break;
  }
  const recorder::Options& options = line.options;
  const std::string program =
      options.program.empty() ? parent::besideThisProgram("iphone-screen-sim") : options.program;
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  const char* clearLine = terminal ? "\r\033[K" : "";
  catchStopSignals();

  // The program leads a process group of its own: Ctrl-C reaches only the
  // recorder, which ends the program by closing its input, cleanly.
  parent::ScreenOptions screenOptions;
  screenOptions.ownProcessGroup = true;
  parent::ScreenReader screen(program, options.arguments, screenOptions);
  std::optional<std::size_t> screenshot;
  if (!options.png.empty()) {
    // Asked before the first frame: the answer comes ahead of the first size.
    screenshot = screen.askScreenshot(options.png);
    if (!screenshot && !screen.ending())
      std::fprintf(stderr, "iphone-screen-record: cannot ask for a screenshot at that path\n");
  }

  // The recording is written on the backlog's thread: this one reads the
  // program's pipes, and a disk that falls behind costs the recording
  // frames (the backlog's bound), never the reading.
  recorder::Recording recording(options.mp4);
  recorder::RecordingBacklog backlog(recording, [&screen] { screen.askKeyFrame(); });
  // The session of the samples handed over, as it was then: the reader's own
  // may change, or move, while the writer still uses it.
  std::shared_ptr<const parent::Session> handedSession;
  const auto duration =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  Totals totals, second;
  std::vector<std::string> answers;
  std::optional<Clock::time_point> firstSample, stoppedAt, writerDeadline;
  auto lastReport = Clock::now();
  int stoppedBySignal = 0;
  sig_atomic_t requestsSeen = 0, requestsAtStop = 0;

  // Stops the recording at `time` and asks the program to end. What the
  // backlog holds is still written, for as long as a recording's stop may
  // take: a disk that takes no more writes is not waited for beyond it.
  auto stop = [&](Clock::time_point time) {
    if (stoppedAt) return;
    stoppedAt = time;
    requestsAtStop = stopRequests;
    writerDeadline =
        Clock::now() + std::chrono::milliseconds(parent::protocol::recordingStopTimeoutMs);
    backlog.stop(time);
    screen.close();
  };

  // Says once, as soon as it is seen, that a file could not be written.
  bool failureSaid = false;
  auto sayFailure = [&] {
    if (failureSaid || !backlog.failed()) return;
    failureSaid = true;
    const auto summary = recording.summary();
    std::fprintf(stderr, "%siphone-screen-record: %s: the recording stops here", clearLine,
                 summary.error.c_str());
    if (!summary.files.empty())
      std::fprintf(stderr, "; the file keeps its first %ld frames", summary.files.back().frames);
    std::fprintf(stderr, "\n");
  };

  while (!screen.ended()) {
    const auto arrival = screen.next(std::chrono::milliseconds(50));
    const auto now = Clock::now();
    if (arrival) {
      const auto type = arrival->message.type;
      const bool sample =
          type == code(MessageType::keyFrame) || type == code(MessageType::deltaFrame);
      if (sample && firstSample && arrival->time >= *firstSample + duration)
        stop(*firstSample + duration);
      if (type == code(MessageType::png)) {
        answers.push_back(arrival->message.payload);
      } else if (stoppedAt) {
        // Nothing after the stop is recorded.
      } else if (type == code(MessageType::size)) {
        const auto& session = screen.session(arrival->session);
        std::printf("%ssize %lldx%lld\n", clearLine, static_cast<long long>(session.width),
                    static_cast<long long>(session.height));
        backlog.beginSession(arrival->time);
      } else if (sample && arrival->session > 0) {
        if (!firstSample) firstSample = arrival->time;
        const bool key = type == code(MessageType::keyFrame);
        for (Totals* t : {&totals, &second}) {
          ++t->samples;
          t->keyFrames += key;
          t->bytes += static_cast<double>(arrival->message.payload.size());
        }
        const auto& current = screen.session(arrival->session);
        if (!handedSession || handedSession->number != current.number ||
            handedSession->configuration != current.configuration)
          handedSession = std::make_shared<const parent::Session>(current);
        backlog.add(handedSession, std::move(arrival->message.payload), key, arrival->time);
      }
    }

    if (!stoppedAt && backlog.failed()) {
      sayFailure();
      stop(now);
    }
    if (!stoppedAt && firstSample && now >= *firstSample + duration) stop(*firstSample + duration);
    if (stopRequests != requestsSeen) {
      requestsSeen = stopRequests;
      if (!stoppedAt) {
        stoppedBySignal = stopSignal;
        stop(now);
      } else {
        // Asked again: the program has no more time to end.
        screen.close(std::chrono::milliseconds(0));
      }
    }

    const double sinceReport = std::chrono::duration<double>(now - lastReport).count();
    if (!stoppedAt && sinceReport >= (terminal ? 0.5 : 1.0)) {
      std::printf("%s%6ld frames  %5.1f fps  %6.2f Mbit/s%s", clearLine, totals.samples,
                  static_cast<double>(second.samples) / sinceReport,
                  second.bytes * 8 / sinceReport / 1e6, terminal ? "" : "\n");
      std::fflush(stdout);
      second = {};
      lastReport = now;
    }
  }
  // The program ended on its own (an unplug, a report, a crash): the
  // recording ends with it.
  stop(Clock::now());
  // What the backlog holds is written meanwhile; a stop signal after the
  // stop means now, for the writer too.
  bool written = false, toldNotToWait = false;
  for (;;) {
    const auto slice = Clock::now() + std::chrono::milliseconds(50);
    written = backlog.waitUntilWritten(std::min(*writerDeadline, slice));
    toldNotToWait = stopRequests != requestsAtStop;
    if (written || toldNotToWait || Clock::now() >= *writerDeadline) break;
  }
  sayFailure();
  const auto summary = recording.summary();
  const long dropped = backlog.dropped();

  const auto& ending = *screen.ending();
  const double seconds =
      firstSample ? std::chrono::duration<double>(*stoppedAt - *firstSample).count() : 0;
  std::printf("%s", clearLine);
  std::printf("recorded   %ld frames (%ld key frames) in %.1f s", totals.samples, totals.keyFrames,
              seconds);
  // Rates over less than a tenth of a second say nothing but noise.
  if (seconds >= 0.1)
    std::printf(": %.1f fps, %.2f Mbit/s", static_cast<double>(totals.samples) / seconds,
                totals.bytes * 8 / seconds / 1e6);
  std::printf("\n");
  for (const auto& file : summary.files)
    std::printf("video      %s (%lldx%lld, %ld frames)\n", file.path.c_str(),
                static_cast<long long>(file.width), static_cast<long long>(file.height),
                file.frames);
  if (summary.files.empty()) std::printf("video      none: no frame was recorded\n");
  if (dropped > 0)
    std::printf("dropped    %ld frames: the disk did not take them as fast as they came\n",
                dropped);
  for (const auto& note : summary.notes) std::printf("note       %s\n", note.c_str());
  if (summary.failed()) std::printf("failed     %s\n", summary.error.c_str());
  if (!written) {
    const std::string why =
        toldNotToWait ? "a stop signal came before the disk took what waits"
                      : "the disk took no more writes within " +
                            std::to_string(parent::protocol::recordingStopTimeoutMs / 1000) +
                            " s of the stop";
    std::printf(
        "unfinished %s: the last file plays up to its last whole fragment, and what follows it "
        "(a part of one, the index) is missing\n",
        why.c_str());
  }
  for (const auto& answer : answers) std::printf("screenshot %s\n", answer.c_str());
  if (screenshot && screen.screenshot(*screenshot) != parent::ScreenshotOutcome::saved)
    std::printf("screenshot %s: %s\n", options.png.c_str(),
                describeScreenshot(screen.screenshot(*screenshot)).c_str());
  if (stoppedBySignal != 0) std::printf("stopped    by %s\n", strsignal(stoppedBySignal));
  std::printf("ending     %s\n", describeEnding(ending).c_str());
  if (!ending.exit.started)
    std::fprintf(stderr, "iphone-screen-record: cannot start %s\n", program.c_str());

  int status = 0;
  if (!written || summary.failed() || summary.files.empty() || ending.reason)
    status = 1;
  else if (stoppedBySignal != 0)
    status = 128 + stoppedBySignal;
  if (!written) {
    // The writer thread is held in a write the disk does not take: leave
    // without waiting for it, and without destroying what it uses.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}
