/*
 * Turns the text that describes the test devices into DeviceScript values. parseDevices cuts it at
 * semicolons and parseDevice cuts each piece at white space. Values are percent-decoded only after
 * both cuts, so an encoded space or semicolon stays inside its value. Unknown keys and words
 * without an equals sign are skipped without a report.
 */
#include "device_script.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace test_devices {
namespace {

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the percent sign: "%20" at the very end still decodes (0 + 2 <
    // 3), while "%2" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Without an "x" the outputs keep their old values; with one they are written even when the result
// is false.
bool parseSize(const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  width = std::atoi(text.substr(0, x).c_str());
  height = std::atoi(text.substr(x + 1).c_str());
  return width > 0 && height > 0;
}

// "F:WxH@N,..."; modes that do not parse are left out.
std::vector<Mode> parseModes(const std::string& text) {
  std::vector<Mode> modes;
  std::istringstream list(text);
  std::string one;
  while (std::getline(list, one, ',')) {
    const auto colon = one.find(':'), at = one.find('@');
    Mode mode;
    // The test that "@" comes after the colon keeps the length below from wrapping round. In
    // "NV12:640x480@30" they stand at 4 and 12, so the size is the 7 characters from 5.
    if (colon == std::string::npos || at == std::string::npos || at < colon ||
        !parseSize(one.substr(colon + 1, at - colon - 1), mode.width, mode.height))
      continue;
    mode.format = one.substr(0, colon);
    // atoi gives 0 for text that is no number; the lower bound turns that into 1 frame a second.
    mode.fps = std::max(1, std::atoi(one.substr(at + 1).c_str()));
    modes.push_back(mode);
  }
  return modes;
}

DeviceScript parseDevice(const std::string& text) {
  DeviceScript script;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const auto equals = word.find('=');
    if (equals == std::string::npos) continue;
    // Only the first equals sign splits the word, so a value may hold others.
    const std::string key = word.substr(0, equals), value = percentDecoded(word.substr(equals + 1));
    if (key == "name")
      script.name = value;
    else if (key == "size")
      parseSize(value, script.width, script.height);
    else if (key == "resize") {
      // The frame number is stored only once the size has parsed, so a malformed word doesn't
      // switch resizing on.
      const auto at = value.find('@');
      if (at != std::string::npos &&
          parseSize(value.substr(0, at), script.newWidth, script.newHeight))
        script.resizeAt = std::atol(value.substr(at + 1).c_str());
    } else if (key == "format")
      script.format = value;
    else if (key == "colorimetry")
      script.colorimetry = value;
    else if (key == "pattern")
      script.pattern = value;
    else if (key == "fps")
      script.fps = std::max(1, std::atoi(value.c_str()));
    else if (key == "picture")
      parseSize(value, script.pictureWidth, script.pictureHeight);
    else if (key == "blackFrom") {
      const auto dash = value.find('-');
      if (dash != std::string::npos) {
        script.blackFrom = std::atol(value.substr(0, dash).c_str());
        script.blackTo = std::atol(value.substr(dash + 1).c_str());
      }
    } else if (key == "turnAt")
      script.turnAt = std::atol(value.c_str());
    else if (key == "modes")
      script.modes = parseModes(value);
    else if (key == "falseModes")
      script.falseModes = parseModes(value);
    else if (key == "modeLog")
      script.modeLog = value;
    else if (key == "openError")
      script.openError = value;
    else if (key == "startError")
      script.startError = value;
    else if (key == "corruptAfter")
      script.corruptAfter = std::atol(value.c_str());
    else if (key == "corruptEvery")
      script.corruptEvery = std::atol(value.c_str());
    else if (key == "systemError")
      script.systemError = value;
    else if (key == "removeOnOpen")
      script.removeOnOpen = value == "1";
    else if (key == "removeAfter")
      script.removeAfter = std::atol(value.c_str());
    else if (key == "failAfter")
      script.failAfter = std::atol(value.c_str());
    else if (key == "replay")
      script.replay = value;
    else if (key == "handoffLog")
      script.handoffLog = value;
  }
  return script;
}

}  // namespace

std::vector<DeviceScript> parseDevices(const std::string& text) {
  std::vector<DeviceScript> devices;
  std::size_t start = 0;
  // With "a; b" the pieces start at 0 and 2, and the next start, 5, passes the size of 4 and ends
  // the loop.
  while (start <= text.size()) {
    auto end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(start, end - start);
    // Blank pieces give no device, so a trailing semicolon adds none.
    if (one.find_first_not_of(' ') != std::string::npos) devices.push_back(parseDevice(one));
    start = end + 1;
  }
  return devices;
}

}  // namespace test_devices
