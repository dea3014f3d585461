/*
 * Turns a text of key=value words into a Scenario. parseScenario starts from the defaults and
 * applies the words from left to right, passing each value to a small reader that returns false
 * for what it cannot read. The first bad word ends the parse and the half-filled Scenario is
 * dropped, so a caller gets either a complete one or the word to complain about.
 * scenarioFromEnvironment feeds it from the environment.
 */
#include "platform/sim/scenario.h"

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace platform::sim {
namespace {

// Lets a value hold characters that would otherwise split it: a%20b becomes "a b". A % without two
// hex digits after it stays as it is, so std::stoi only sees valid digits.
std::string percentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Keeps empty parts, and gives one empty part for an empty text, so the result has at least one
// element.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    // In the last part `end` is npos, and substr cuts the oversized length down to what is left.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A count in decimal digits that fits in 64 bits; a larger one is refused
// like any other word the simulator cannot read.
bool number(const std::string& text, std::uint64_t& value) {
  // Leaves digits only, so signs and spaces are refused. On overflow from_chars leaves `value` as
  // it was.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool status(const std::string& text, AuthorizationStatus& value) {
  if (text == "notDetermined")
    value = AuthorizationStatus::notDetermined;
  else if (text == "restricted")
    value = AuthorizationStatus::restricted;
  else if (text == "denied")
    value = AuthorizationStatus::denied;
  else if (text == "authorized")
    value = AuthorizationStatus::authorized;
  else
    return false;
  return true;
}

// Reads WIDTHxHEIGHT, each from 1 to 16384, and writes the results only if both are good. A second
// x fails as a non-digit.
bool size(const std::string& text, std::size_t& width, std::size_t& height) {
  const auto x = text.find('x');
  std::uint64_t w = 0, h = 0;
  if (x == std::string::npos || !number(text.substr(0, x), w) || !number(text.substr(x + 1), h) ||
      w == 0 || h == 0 || w > 16384 || h > 16384)
    return false;
  width = w;
  height = h;
  return true;
}

// A span of time in seconds: finite, not negative, and short enough for the
// clocks it is added to (a day is far more than any test waits).
bool seconds(const std::string& text, double& value) {
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (text.empty() || *end != '\0' || !(parsed >= 0 && parsed <= 86400)) return false;
  value = parsed;
  return true;
}

}  // namespace

std::optional<Scenario> parseScenario(const std::string& text, std::string& error) {
  Scenario scenario;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // Only the first = separates, so a value may contain more of them. A word without any is
    // refused.
    const auto equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const std::string raw = equals == std::string::npos ? "" : word.substr(equals + 1);
    const std::string value = percentDecoded(raw);
    std::uint64_t count = 0;
    bool ok = equals != std::string::npos;
    if (!ok) {
    } else if (key == "status") {
      ok = status(value, scenario.status);
    } else if (key == "answer") {
      if (value == "yes")
        scenario.answer = Scenario::Answer::yes;
      else if (value == "no")
        scenario.answer = Scenario::Answer::no;
      else if (value == "never")
        scenario.answer = Scenario::Answer::never;
      else
        ok = false;
    } else if (key == "answerDelay") {
      ok = seconds(value, scenario.answerDelay);
    } else if (key == "statusAfterAnswer") {
      AuthorizationStatus after = AuthorizationStatus::authorized;
      ok = status(value, after);
      scenario.statusAfterAnswer = after;
    } else if (key == "devices") {
      scenario.devices.clear();
      // Splits the raw text before decoding, so a name may hold a comma as %2C or a semicolon as
      // %3B. An empty attempt stands for no devices: "A,B;" gives two names, then none.
      for (const auto& attempt : split(raw, ';')) {
        std::vector<std::string> names;
        if (!attempt.empty())
          for (const auto& named : split(attempt, ',')) names.push_back(percentDecoded(named));
        scenario.devices.push_back(std::move(names));
      }
    } else if (key == "inputError") {
      scenario.inputError = value;
    } else if (key == "unplugAfter") {
      ok = number(value, count);
      // Stored even when unreadable, which does no harm as the scenario is then dropped.
      scenario.unplugAfter = count;
    } else if (key == "unplugOtherAfter") {
      ok = number(value, count);
      scenario.unplugOtherAfter = count;
    } else if (key == "sizes") {
      scenario.sizes.clear();
      for (const auto& change : split(value, ',')) {
        const auto at = change.find('@');
        Scenario::Size next{0, 0, 0};
        // Only the first size may leave out @, and it then counts from frame 0:
        // 1170x2532,2532x1170@120 turns the screen at frame 120. The order is not checked, and
        // FrameSource::sizeOf takes the last listed entry that has begun, so list changes by
        // rising frame.
        ok = ok && size(change.substr(0, at), next.width, next.height) &&
             (at == std::string::npos ? scenario.sizes.empty()
                                      : number(change.substr(at + 1), next.fromFrame));
        scenario.sizes.push_back(next);
      }
    } else if (key == "noImageEvery") {
      // 0 turns this off; 3 leaves frames 2, 5, 8 and so on without an image.
      ok = number(value, scenario.noImageEvery);
    } else if (key == "refuseEncoder") {
      for (const auto& session : split(value, ',')) {
        ok = ok && number(session, count);
        // Adds to the list, so a repeated refuseEncoder extends it, whereas a repeated sizes or
        // devices replaces the earlier one.
        scenario.refuseEncoder.push_back(count);
      }
    } else if (key == "replay") {
      scenario.replay = value;
    } else if (key == "startDelay") {
      ok = seconds(value, scenario.startDelay);
    } else if (key == "fps") {
      // Frames are timed in thousandths of the rate's seconds, so a rate
      // under 0.001 would have no timescale; its period, in the clock's
      // nanoseconds, must fit in 64 bits too. NaN fails both.
      char* end = nullptr;
      const double rate = std::strtod(value.c_str(), &end);
      // The upper limit also keeps the timescale small: 1000 gives 1,000,000, which fits in 32
      // bits.
      ok = !value.empty() && *end == '\0' && rate >= 0.001 && rate <= 1000;
      if (ok) scenario.fps = rate;
    } else if (key == "pace") {
      ok = value == "realtime" || value == "asap";
      scenario.asap = value == "asap";
    } else if (key == "frames") {
      ok = number(value, count);
      scenario.frames = count;
    } else if (key == "handoffLog") {
      scenario.handoffLog = value;
    } else if (key == "effort") {
      ok = value == "adapts" || value == "fixed";
      scenario.effortFixed = value == "fixed";
    } else if (key == "rungLog") {
      scenario.rungLog = value;
    } else {
      ok = false;
    }
    if (!ok) {
      // The word as it was written, before decoding, so it can be found in the input.
      error = word;
      return std::nullopt;
    }
  }
  return scenario;
}

std::optional<Scenario> scenarioFromEnvironment(std::string& word) {
  const char* text = std::getenv("IPHONE_SCREEN_SIM_SCENARIO");
  // Unset means the defaults, and so does an empty text, which has no words. An empty result
  // therefore means a bad word, left in `word`.
  if (text == nullptr) return Scenario{};
  return parseScenario(text, word);
}

}  // namespace platform::sim
