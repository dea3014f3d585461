/*
 * Turns the argument list into a CommandLine and holds the texts that explain it. Parsing is one
 * pass from left to right, and the first argument that settles the outcome ends it: a request for
 * help or the version, or a mistake. So --help before an unknown argument gives the help, and
 * after it the error. Options met earlier are already stored in the result by then, and count only
 * while asks is still record.
 */
#include "recorder/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "parent/protocol.h"

namespace recorder {

namespace protocol = parent::protocol;

const char usage[] =
    "usage: iphone-screen-record [--seconds S] [--mp4 PATH] [--png PATH] [--program PATH]\n"
    "                            [-- PROGRAM-ARGUMENTS...]\n";

// The limits are computed from the protocol's constants, so the text follows when they change. The
// shift by 20 turns bytes into MiB and the division by 1000 milliseconds into seconds, both
// rounding down: 1500 ms would read as 1 s.
std::string help() {
  return std::string(usage) + R"(
Starts iphone-screen (the simulated iPhone unless --program names another),
records its screen into an MP4 file, shows frames, fps and bit rate as it goes,
and sums up: files, frames, the screenshot's answer and how the program ended.

  --seconds S     record S seconds from the first frame (default 5), then end
                  the program by closing its input
  --mp4 PATH      the recording (default screen.mp4); after the phone turns,
                  each new size goes beside it: screen-2.mp4, screen-3.mp4, ...
  --png PATH      ask for a screenshot at PATH before the first frame
  --program PATH  the program to start (default: iphone-screen-sim beside this
                  tool; build/iphone-screen for a real device)
  -- ARGS...      the rest goes to the program (-- --name "My iPhone")
  --help          this text
  --version       the version (one for iphone-screen, its libraries and tools)

The files are fragmented MP4: whatever ends the recording (its time, the phone
unplugged, Ctrl-C, a full disk, even a kill) they play up to the last second
or so. Ctrl-C, SIGTERM or SIGHUP stops early and finishes the file; a second
one ends the program, and the wait for the disk, at once. A recording without
a frame leaves no file.

A slow or stalled disk never holds the program: up to )" +
         std::to_string(protocol::recordingBacklogBytes >> 20) + R"( MiB of frames
wait for it, and past that frames are dropped up to the next key frame (asked
for at once); the summary counts them. At the end the disk has )" +
         std::to_string(protocol::recordingStopTimeoutMs / 1000) + R"( s to take
what waits. If it does not (a stalled disk, a pipe nobody reads), the summary
says "unfinished", and the last file is left as a kill would leave it: it
plays up to its last whole fragment, and what follows (a part of one, the
index that ends the file) is missing.

Exit status: 0 when it recorded and the program ended cleanly; 1 when the
program ended on its own (the summary says why), no frame came, or a file
could not be written (a full disk) or finished (a stalled disk); 64 for a
wrong command line; 128+N when signal N stopped it.
)";
}

namespace {

bool positiveSeconds(const std::string& text, double& seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // errno catches values beyond double's range, such as 1e999, and the end pointer catches
  // trailing text: 5s stops at the s. strtod also accepts inf and nan, which isfinite turns away.
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0) return false;
  seconds = value;
  return true;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  auto wrong = [&](std::string problem) {
    line.asks = CommandLine::Asks::wrong;
    line.problem = std::move(problem);
    return line;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      line.asks = CommandLine::Asks::help;
      return line;
    }
    if (argument == "--version") {
      line.asks = CommandLine::Asks::version;
      return line;
    }
    if (argument == "--") {
      // With --seconds 3 -- --name x, i is 2 here and the program gets --name and x, unparsed. A
      // final -- gives it an empty list.
      line.options.arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                    arguments.end());
      break;
    }
    const bool takesValue = argument == "--seconds" || argument == "--mp4" || argument == "--png" ||
                            argument == "--program";
    if (!takesValue) return wrong("unknown argument " + argument);
    if (i + 1 >= arguments.size()) return wrong("missing value after " + argument);
    // Moves i on, so the loop does not read the value as an option. It is taken whatever it looks
    // like: --mp4 --png names a file --png.
    const std::string& value = arguments[++i];
    if (argument == "--seconds") {
      if (!positiveSeconds(value, line.options.seconds))
        return wrong("--seconds wants a positive number, not " + value);
    } else if (value.empty()) {
      return wrong(argument + " wants a path");
    } else if (argument == "--mp4") {
      line.options.mp4 = value;
    } else if (argument == "--png") {
      line.options.png = value;
    } else {
      line.options.program = value;
    }
  }
  return line;
}

}  // namespace recorder
