#pragma once

// Runs a program as a child process with its three standard streams on
// pipes, the way a parent runs iphone-screen. Used by the reference parent
// and by the process tests.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parent {

struct Finished {
  int status = -1;        // exit status, or -1 when killed by a signal
  int signal = 0;         // the signal that ended it, if any
  bool timedOut = false;  // killed because it ran past its time
  std::string standardOutput;
  std::string standardError;
  double cpuSeconds = 0;          // user and system time the child used
  long maxResidentKilobytes = 0;  // its peak resident memory
};

// How the child's standard streams are handed over, for parents that do it
// differently from the plain blocking pipes.
struct Streams {
  bool nonBlockingInput = false;   // the child's end of standard input in non-blocking mode
  bool nonBlockingOutput = false;  // the child's end of standard output in non-blocking mode
  bool errorUnread = false;        // nobody reads standard error: its pipe has no reader
  // The capacity of standard output's pipe, in bytes; 0 for the system's
  // default (64 kB here). A page (4096) makes a parent that reads slowly:
  // any message of more than a page meets a full pipe.
  int outputPipeBytes = 0;
  // The child leads a process group of its own, so that the signals a
  // terminal sends its foreground group (Ctrl-C) reach only the parent, which
  // then ends the child its own way.
  bool ownProcessGroup = false;
  // At most this many bytes of standard error are kept; the rest is read and
  // dropped, so that a child that floods it cannot fill the parent's memory.
  std::size_t errorBytesKept = static_cast<std::size_t>(-1);
};

class ChildProcess {
 public:
  // Starts `program` with `arguments`, with `environment` added to this
  // process's environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {},
               const Streams& streams = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes to the child's standard input, waiting while its pipe is full;
  // false once the child stopped reading.
  bool writeInput(const std::string& bytes);
  // Writes what the child's standard input takes now of `bytes`, never
  // waiting: the count written (0 while its pipe is full), or none once the
  // child stopped reading. The parent's end is non-blocking from then on.
  std::optional<std::size_t> offerInput(std::string_view bytes);
  void closeInput();

  // The bytes written to standard input that the child has not read yet.
  std::size_t inputUnread() const;

  // Waits until the child has read everything written to standard input
  // (true), or `timeout` passed or the input was closed (false).
  bool waitUntilInputRead(std::chrono::milliseconds timeout) const;

  // Reads standard output until it holds at least `count` bytes or the
  // child closed it or `timeout` passed; gives what has been read so far.
  const std::string& readOutput(std::size_t count, std::chrono::milliseconds timeout);

  // Stops reading standard output: the reading end is closed.
  void closeOutput();

  // Waits up to `timeout` for bytes on either stream, and gives the bytes of
  // standard output that came since the last call; none once it has ended.
  std::optional<std::string> takeOutput(std::chrono::milliseconds timeout);

  // Waits up to `timeout` for bytes on either stream, reading standard error
  // meanwhile, and gives the bytes of standard output that came: returns
  // early once some came (or both streams have ended).
  std::string readOutputFor(std::chrono::milliseconds timeout);

  bool outputOpen() const { return output_ >= 0; }
  bool errorOpen() const { return error_ >= 0; }
  // Stops reading standard error: the reading end is closed.
  void closeError();

  // Sends `signal` to the child, if it has not been collected yet.
  void kill(int signal);

  // Collects the child once it has ended, without waiting and without
  // reading its streams further (status and signal only); none while it runs.
  std::optional<Finished> reap();

  // What the child has written on standard error so far.
  const std::string& standardError() const { return errorBytes_; }

  // Reads both streams to their end and waits for the child, killing it
  // after `timeout`.
  Finished wait(std::chrono::milliseconds timeout);

  pid_t pid() const { return pid_; }

  // Whether the child has ended (without collecting it: wait still can).
  bool ended() const;

  // The child's resident memory now, in kilobytes (0 once it has ended).
  long residentKilobytes() const;

 private:
  void pump(std::chrono::steady_clock::time_point until, std::size_t wantOutput);

  pid_t pid_ = -1;
  bool inputNonBlocking_ = false;  // since offerInput
  int input_ = -1, output_ = -1, error_ = -1;
  std::string outputBytes_, errorBytes_;
  std::size_t errorBytesKept_ = static_cast<std::size_t>(-1);
};

// Runs `program` to its end with `input` on standard input (then closed), and
// gives what it wrote and how it ended.
Finished run(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& input = "",
             std::chrono::milliseconds timeout = std::chrono::seconds(20),
             const std::map<std::string, std::string>& environment = {});

// The path of `name` in the folder of the running program, where the build
// puts iphone-screen-sim beside the tools that start it.
std::string besideThisProgram(const std::string& name);

}  // namespace parent
