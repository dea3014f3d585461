#include "host/command_reader.h"

#include "host/process.h"
#include "host/unanswered_requests.h"
#include "host/utf8.h"
#include "screen/screen.h"
#include "startup/state.h"

namespace iphone_screen {

Given given;

namespace {

// The first line end at or after `from`: a line feed that does not follow a
// carriage return.
std::size_t findLineEnd(const std::string& bytes, std::size_t from) {
  for (std::size_t at = bytes.find('\n', from); at != std::string::npos;
       at = bytes.find('\n', at + 1))
    if (at == 0 || bytes[at - 1] != '\r') return at;
  return std::string::npos;
}

void handleLine(std::string_view line, platform::FileHandle& input) {
  if (line == "keyframe") {
    screen->requestKeyFrame();
    return;
  }
  constexpr std::string_view command = "png ";
  if (!line.starts_with(command)) return;
  // Waits while too many requests are unanswered, reading nothing meanwhile,
  // so a flood is held back by the parent's own pipe. A parent that has gone
  // meanwhile is the end of input.
  std::string path = repairUtf8(line.substr(command.size()));
  if (!unanswered.add(path.size(), [&input] { return input.hungUp(); })) process->exit(0);
  framesQueue->async([path = std::move(path)] { screen->screenshot(path); });
}

}  // namespace

void readCommands(platform::FileHandle& input) {
  const auto bytes = input.availableData();
  if (bytes.empty()) process->exit(0);

  // Lines already complete ended in earlier calls: a new line end can only
  // be among the new bytes.
  std::size_t searchFrom = given.bytes.size();
  given.bytes.append(bytes.begin(), bytes.end());

  std::size_t start = 0;
  for (std::size_t end;
       (end = findLineEnd(given.bytes, std::max(start, searchFrom))) != std::string::npos;
       start = end + 1) {
    // A line over the limit is dropped whole, also when all of it came in
    // this one read.
    const bool tooLong = given.overlong || end - start > maxLineBytes;
    given.overlong = false;
    if (!tooLong) handleLine(std::string_view(given.bytes).substr(start, end - start), input);
  }
  given.bytes.erase(0, start);

  if (given.bytes.size() > maxLineBytes) {
    // The line is already too long, whatever follows. Only its last byte
    // matters to a line feed that comes next.
    given.bytes.erase(0, given.bytes.size() - 1);
    given.overlong = true;
  }
}

}  // namespace iphone_screen
