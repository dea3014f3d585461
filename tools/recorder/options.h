#pragma once

// iphone-screen-record's command line.

#include <string>
#include <vector>

namespace recorder {

struct Options {
  double seconds = 5;  // recorded from the first frame on
  std::string mp4 = "screen.mp4";
  std::string png;                     // a screenshot asked for before the first frame, if given
  std::string program;                 // empty: iphone-screen-sim beside the recorder
  std::vector<std::string> arguments;  // the program's own, after "--"
};

struct CommandLine {
  enum class Asks { record, help, version, wrong } asks = Asks::record;
  Options options;
  std::string problem;  // what is wrong with it, for `wrong`
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The one-line usage, and the whole help that --help prints.
extern const char usage[];
std::string help();

}  // namespace recorder
