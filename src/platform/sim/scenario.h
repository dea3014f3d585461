#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"

namespace platform::sim {

// What the simulated iPhone does, scripted for a test or a benchmark. It is a
// test device, not configuration: only the simulator reads it, from the
// environment variable IPHONE_SCREEN_SIM_SCENARIO, as words key=value
// separated by spaces; values are percent-decoded (%20 for a space). With no
// scenario: one iPhone named "iPhone", access granted, 1170x2532 portrait
// frames at 60 fps, never unplugged.
struct Scenario {
  // status=notDetermined|restricted|denied|authorized: camera access at start.
  AuthorizationStatus status = AuthorizationStatus::authorized;
  // answer=yes|no|never: the user's answer when asked.
  enum class Answer { yes, no, never } answer = Answer::yes;
  // answerDelay=SECONDS: when the answer comes; 0 answers inside the request.
  double answerDelay = 0.3;
  // statusAfterAnswer=...: the status once answered (default: authorized after
  // yes, denied after no).
  std::optional<AuthorizationStatus> statusAfterAnswer;
  // devices=A;B;...: the names offered by each discovery, attempt after
  // attempt, names within an attempt separated by commas; an empty attempt
  // offers nothing; the last attempt repeats.
  std::vector<std::vector<std::string>> devices = {{"iPhone"}};
  // inputError=TEXT: the device cannot be opened, with this description;
  // "{name}" in it stands for the device's name.
  std::optional<std::string> inputError;
  // unplugAfter=N: the chosen device is unplugged once N frames have come.
  std::optional<std::uint64_t> unplugAfter;
  // unplugOtherAfter=N: another device is unplugged once N frames have come.
  std::optional<std::uint64_t> unplugOtherAfter;
  // sizes=WxH,WxH@N,...: the frame size, changing from frame N on.
  struct Size {
    std::uint64_t fromFrame;
    std::size_t width, height;
  };
  std::vector<Size> sizes = {{0, 1170, 2532}};
  // noImageEvery=K: every K-th frame comes without an image.
  std::uint64_t noImageEvery = 0;
  // refuseEncoder=1,3: these encoder sessions (counting from 1) cannot be made.
  std::vector<std::uint64_t> refuseEncoder;
  // replay=PATH: frames from a raw NV12 file (planes packed, the size of
  // `sizes`), from the start again at its end.
  std::string replay;
  // startDelay=SECONDS: how long the first frame takes once capture starts.
  double startDelay = 0;
  // fps=N: the frame rate, from 0.001 to 1000 frames a second.
  double fps = 60;
  // pace=realtime|asap: frames on the clock (late ones discarded), or each as
  // soon as the one before has been taken.
  bool asap = false;
  // frames=N: the screen stops changing after N frames: no more come.
  std::optional<std::uint64_t> frames;
  // handoffLog=PATH: a line "N NANOSECONDS" (monotonic clock) for each frame
  // as it is handed to the program.
  std::string handoffLog;
  // effort=adapts|fixed: the encoder's effort follows the machine, as in the
  // product, or stays at the program's own settings (a benchmark's equal
  // footing with ffmpeg).
  bool effortFixed = false;
  // rungLog=PATH: a line "N RUNG" for frame N, the first the encoder encoded
  // at each rung of its effort in each session.
  std::string rungLog;
};

// The scenario in the environment (the default one when there is none), or
// none when it cannot be read, with the word at fault in `word`.
std::optional<Scenario> scenarioFromEnvironment(std::string& word);

// The scenario in `text`, or the reason it cannot be read in `error`.
std::optional<Scenario> parseScenario(const std::string& text, std::string& error);

}  // namespace platform::sim
