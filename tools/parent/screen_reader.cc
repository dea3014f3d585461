#include "parent/screen_reader.h"

#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace parent {
namespace {

using std::chrono::milliseconds;

// The longest a step waits without looking at the child and the clock: how
// late an exit or a deadline is noticed while nothing else happens.
constexpr milliseconds slice(25);

// What a parent keeps of standard error: far more than a report's line, far
// less than a flood.
constexpr std::size_t errorBytesKept = 65536;

const protocol::MessageTypeInfo* typeOf(std::uint8_t code) {
  for (const auto& type : protocol::messageTypes)
    if (type.code == code) return &type;
  return nullptr;
}

}  // namespace

ScreenReader::ScreenReader(const std::string& program, const std::vector<std::string>& arguments,
                           const ScreenOptions& options) {
  Streams streams;
  streams.ownProcessGroup = options.ownProcessGroup;
  streams.errorBytesKept = errorBytesKept;
  try {
    child_ = std::make_unique<ChildProcess>(program, arguments, options.environment, streams);
  } catch (const std::runtime_error&) {
    ProgramExit exit;
    exit.started = false;
    ending_ = endingOf("", exit);
  }
}

std::optional<Arrival> ScreenReader::next(milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (bool first = true;; first = false) {
    if (!arrived_.empty()) {
      Arrival arrival = std::move(arrived_.front());
      arrived_.pop_front();
      return arrival;
    }
    if (ending_ || (!first && Clock::now() >= until)) return std::nullopt;
    step(until);
  }
}

std::optional<std::size_t> ScreenReader::askScreenshot(const std::string& path) {
  if (ending_ || closedAt_ || path.find('\n') != std::string::npos) return std::nullopt;
  const std::string line =
      std::string(protocol::pngCommand) + path + std::string(protocol::pngCommandEnd);
  if (!roomFor(line)) return std::nullopt;
  const auto request = screenshots_.ask(path);
  // A program that no longer reads its input fails the write; the request
  // then waits for the screen's ending, like any other it will not answer.
  if (request) send(line);
  return request;
}

bool ScreenReader::askKeyFrame() {
  const std::string line(protocol::keyFrameCommand);
  if (ending_ || closedAt_ || !roomFor(line)) return false;
  send(line);
  return true;
}

bool ScreenReader::roomFor(const std::string& line) const {
  return unsent_.size() + line.size() <= protocol::unwrittenCommandBytes;
}

void ScreenReader::send(const std::string& line) {
  if (inputLost_) return;
  unsent_ += line;
  sendWaiting();
}

void ScreenReader::sendWaiting() {
  if (unsent_.empty() || closedAt_ || ending_) return;
  const auto written = child_->offerInput(unsent_);
  if (!written) {
    inputLost_ = true;
    unsent_.clear();
    return;
  }
  unsent_.erase(0, *written);
}

void ScreenReader::close(milliseconds timeout) {
  if (ending_) return;
  const auto now = Clock::now();
  if (!closedAt_) {
    child_->closeInput();
    closedAt_ = now;
  }
  closeDeadline_ = std::min(closeDeadline_.value_or(now + timeout), now + timeout);
}

void ScreenReader::step(Clock::time_point until) {
  sendWaiting();
  auto now = Clock::now();
  auto wake = std::min(until, now + slice);
  if (closeDeadline_ && !exitedAt_) wake = std::min(wake, *closeDeadline_);
  const auto wait = std::max(milliseconds(0), std::chrono::ceil<milliseconds>(wake - now));
  if (child_->outputOpen() || child_->errorOpen()) {
    const std::string bytes = child_->readOutputFor(wait);
    now = Clock::now();
    if (!bytes.empty()) take(bytes, now);
  } else {
    // Both streams have ended: only the exit is still to come.
    std::this_thread::sleep_for(std::min(wait, milliseconds(5)));
    now = Clock::now();
  }
  if (!child_->outputOpen() && !outputEndedAt_) outputEndedAt_ = now;
  if (!exitedAt_ && child_->ended()) exitedAt_ = now;

  if (!exitedAt_) {
    if (closeDeadline_ && now >= *closeDeadline_) kill(Kill::closeTimeout);
    // A program that closed its standard output has nothing more to say but
    // its report: it has that long to exit before it is taken for hung.
    if (outputEndedAt_ && now >= *outputEndedAt_ + milliseconds(protocol::closedOutputGraceMs))
      kill(Kill::closedOutput);
    return;
  }
  // A process the program started may hold its pipes open for ever.
  if (now >= *exitedAt_ + milliseconds(protocol::outputGraceMs)) {
    child_->closeOutput();
    child_->closeError();
  }
  if (!child_->outputOpen() && !child_->errorOpen()) finish();
}

void ScreenReader::take(const std::string& bytes, Clock::time_point now) {
  splitter_.add(bytes);
  while (auto message = splitter_.next()) {
    const auto* type = typeOf(message->type);
    if (type == nullptr) continue;  // a newer program's: skipped
    const int current = static_cast<int>(sessions_.size());
    if (message->type == code(iphone_screen::MessageType::size)) {
      const Size size = sizeOfMessage(message->payload);
      sessions_.push_back({current + 1, size.width, size.height, {}, std::nullopt});
    } else if (message->type == code(iphone_screen::MessageType::configuration) && current > 0) {
      Session& session = sessions_.back();
      session.configuration = message->payload;
      session.codec = codecString(message->payload);
    } else if (message->type == code(iphone_screen::MessageType::png)) {
      screenshots_.answer(message->payload);
    }
    arrived_.push_back({std::move(*message), now, static_cast<int>(sessions_.size())});
  }
  if (splitter_.broken() && killed_ == Kill::none) {
    // What follows a length no program sends is no message: nothing more is
    // read of it, and the program that sent it is ended at once.
    kill(Kill::brokenStream);
    child_->closeOutput();
  }
}

void ScreenReader::kill(Kill why) {
  if (killed_ != Kill::none) return;
  killed_ = why;
  child_->kill(SIGKILL);
}

void ScreenReader::finish() {
  const auto finished = child_->reap();
  if (!finished) return;  // seen ended, so this does not wait long
  ProgramExit exit;
  exit.status = finished->status;
  exit.signal = finished->signal;
  exit.inputClosed = closedAt_.has_value() && *closedAt_ <= *exitedAt_;
  exit.killed = killed_;
  ending_ = endingOf(finished->standardError, exit);
  screenshots_.end();
}

}  // namespace parent
