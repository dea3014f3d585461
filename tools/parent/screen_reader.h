#pragma once

// Runs iphone-screen as every parent runs it: starts it on pipes, splits its
// stream into messages timed by arrival, keeps its encoder sessions, matches
// screenshot answers to requests, and tells how it ended. The reference
// parent records with it; the conformance tests replay the corpus through it.
// Not thread-safe: one thread calls everything.
//
// It never waits on the program's input: a program that stops reading it
// (hung, or busy with other things) must not hold the reading of its output.
// Command lines its input has not taken yet wait here, at most
// protocol::unwrittenCommandBytes of them, and go as it takes them.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parent/child_process.h"
#include "parent/ending.h"
#include "parent/message_splitter.h"
#include "parent/protocol.h"
#include "parent/screenshot_requests.h"
#include "parent/session.h"

namespace parent {

using Clock = std::chrono::steady_clock;

struct Arrival {
  Message message;
  Clock::time_point time;  // when the bytes that completed it were read
  int session = 0;         // the number of the session it belongs to; 0 before any
};

struct ScreenOptions {
  std::map<std::string, std::string> environment;  // added to this process's
  bool ownProcessGroup = false;                    // see Streams
};

class ScreenReader {
 public:
  ScreenReader(const std::string& program, const std::vector<std::string>& arguments,
               const ScreenOptions& options = {});
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // The next message of a type the protocol has, waiting at most `timeout`
  // for it: none when none came in that time, or when the screen has ended
  // and every message has been taken (ended() then).
  std::optional<Arrival> next(std::chrono::milliseconds timeout);

  // Sends "png PATH": the request's number, or none when it cannot be sent
  // (a line feed in the path, which would end the line early; too many
  // requests waiting, or too many command bytes not taken yet; the screen
  // has ended or its input is closed).
  std::optional<std::size_t> askScreenshot(const std::string& path);

  // Sends "keyframe": false when it cannot be sent (too many command bytes
  // not taken yet; the screen has ended or its input is closed).
  bool askKeyFrame();
  ScreenshotOutcome screenshot(std::size_t request) const { return screenshots_.outcome(request); }

  // Closes the program's input, which asks it to end; it is killed if it has
  // not ended within `timeout`. Called again, only a shorter time counts.
  void close(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(protocol::closeTimeoutMs));

  // The session numbered `number` (from 1).
  const Session& session(int number) const {
    return sessions_.at(static_cast<std::size_t>(number - 1));
  }
  const std::vector<Session>& sessions() const { return sessions_; }

  // True once the program has ended and every message has been taken.
  bool ended() const { return ending_.has_value() && arrived_.empty(); }
  // How the screen ended, once it has.
  const std::optional<Ending>& ending() const { return ending_; }

 private:
  bool roomFor(const std::string& line) const;
  void send(const std::string& line);
  void sendWaiting();
  void step(Clock::time_point until);
  void take(const std::string& bytes, Clock::time_point now);
  void kill(Kill why);
  void finish();

  std::unique_ptr<ChildProcess> child_;
  MessageSplitter splitter_;
  std::deque<Arrival> arrived_;  // split, not yet taken by next()
  std::string unsent_;           // command lines the program's input has not taken yet
  bool inputLost_ = false;       // the program no longer reads its input
  std::vector<Session> sessions_;
  ScreenshotRequests screenshots_;
  std::optional<Clock::time_point> closedAt_, closeDeadline_, outputEndedAt_, exitedAt_;
  Kill killed_ = Kill::none;
  std::optional<Ending> ending_;
};

}  // namespace parent
