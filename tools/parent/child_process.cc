/*
 * Starts a program with posix_spawn, joins its standard streams to three pipes, and feeds, drains
 * and collects it. The constructor keeps this process's end of each pipe, and a descriptor of -1
 * stands for a closed one. pump does all the reading: it fills two buffers, from which readOutput,
 * takeOutput, readOutputFor, reap and wait take what they give. pid_ becomes -1 once the child is
 * collected, so that kill and the destructor cannot signal a process id the system has since given
 * to another process. run shows the usual order: start, write, close the input, wait.
 */
#include "parent/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace parent {
namespace {

// Setting the descriptor to -1 makes a second call harmless; otherwise it could close an unrelated
// file that had been given the same number.
void closeIfOpen(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const Streams& streams) {
  // Writing to a child that has gone must fail, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);

  // Index 0 is the reading end and 1 the writing end. Close-on-exec keeps this process's ends out
  // of the child, which would otherwise hold its own input open and never see it end.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  // The mode belongs to the child's end, which dup2 keeps.
  if (streams.nonBlockingInput) ::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK);
  if (streams.nonBlockingOutput) ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
  // With its only reader gone, the child's writes to standard error fail. error_ then starts at
  // -1, which pump passes over.
  if (streams.errorUnread) closeIfOpen(err[0]);
#ifdef F_SETPIPE_SZ
  if (streams.outputPipeBytes > 0) ::fcntl(out[0], F_SETPIPE_SZ, streams.outputPipeBytes);
#endif

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies dup2 makes on 0, 1 and 2 do not carry close-on-exec, so they survive the exec while
  // the originals close.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argumentTexts{program};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Pointers are taken once the texts are complete, since a growing vector would move the strings
  // they point into.
  for (auto& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::vector<std::string> environmentTexts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const auto key = text.substr(0, text.find('='));
    // An inherited entry gives way to one the caller sets: with A=0 inherited and A set to 1, A=0
    // is skipped here and A=1 is added below, so the child sees a single A.
    if (environment.count(key) == 0) environmentTexts.push_back(text);
  }
  for (const auto& [key, value] : environment) environmentTexts.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& text : environmentTexts) envp.push_back(text.data());
  envp.push_back(nullptr);

  // The child starts with SIGPIPE as most parents hand it over, at its
  // default, not ignored as this process has it: a child that relied on an
  // inherited "ignore" would pass here and die under a real parent.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (streams.ownProcessGroup) {
    // Group 0 means a new group whose id is the child's own process id.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  const int spawned =
      ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
  errorBytesKept_ = streams.errorBytesKept;
  if (spawned != 0) {
    // The destructor does not run for a constructor that throws, so the pipe ends are closed here.
    pid_ = -1;
    closeIfOpen(input_);
    closeIfOpen(output_);
    closeIfOpen(error_);
    throw std::runtime_error("cannot start " + program);
  }
}

ChildProcess::~ChildProcess() {
  // Collecting the child after the kill keeps it from staying behind as a zombie. After wait or
  // reap there is nothing left to collect.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeIfOpen(input_);
  closeIfOpen(output_);
  closeIfOpen(error_);
}

bool ChildProcess::writeInput(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A pipe may take part of the bytes, so the next round goes on from where this write stopped.
    const ssize_t count = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) {
      // Non-blocking since offerInput: wait for room as a blocking write would.
      pollfd room{input_, POLLOUT, 0};
      ::poll(&room, 1, -1);
      continue;
    }
    if (count < 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

std::optional<std::size_t> ChildProcess::offerInput(std::string_view bytes) {
  if (input_ < 0) return std::nullopt;
  if (!inputNonBlocking_) {
    ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
    inputNonBlocking_ = true;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    // The pipe is full: the count so far tells the caller where to resume, for instance 4096 of
    // 10000 bytes.
    if (count < 0 && errno == EAGAIN) break;
    if (count < 0) return std::nullopt;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

void ChildProcess::closeInput() { closeIfOpen(input_); }

std::size_t ChildProcess::inputUnread() const {
  // Asked of the writing end: both ends of a pipe see the same buffer.
  int unread = 0;
  if (input_ < 0 || ::ioctl(input_, FIONREAD, &unread) != 0) return 0;
  return static_cast<std::size_t>(unread);
}

bool ChildProcess::waitUntilInputRead(std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Nothing tells a writer that its pipe has been emptied: look often.
  while (input_ >= 0 && inputUnread() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return input_ >= 0;
}

void ChildProcess::closeOutput() { closeIfOpen(output_); }

void ChildProcess::pump(std::chrono::steady_clock::time_point until, std::size_t wantOutput) {
  char buffer[65536];
  while (output_ >= 0 || error_ >= 0) {
    // The check comes before the poll, so bytes already buffered satisfy a caller without waiting.
    // A wantOutput of 0 reads until both streams end or time runs out.
    if (wantOutput > 0 && outputBytes_.size() >= wantOutput) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // poll ignores a negative descriptor, so a closed stream needs no case of its own.
    pollfd watched[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
    const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up is seen as a read of 0 bytes, which
      // closes the stream below.
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      int& descriptor = i == 0 ? output_ : error_;
      std::string& bytes = i == 0 ? outputBytes_ : errorBytes_;
      const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
      if (count > 0) {
        // Standard error is still read past its limit, so the child is not held up by a full pipe.
        // With 100 bytes to keep and 90 held, a read of 50 adds 10 and later ones add none.
        const std::size_t room =
            i == 0 ? sizeof buffer : errorBytesKept_ - std::min(errorBytesKept_, bytes.size());
        bytes.append(buffer, std::min(static_cast<std::size_t>(count), room));
      } else if (count == 0 || errno != EINTR) {
        closeIfOpen(descriptor);
      }
    }
  }
}

const std::string& ChildProcess::readOutput(std::size_t count, std::chrono::milliseconds timeout) {
  pump(std::chrono::steady_clock::now() + timeout, count);
  return outputBytes_;
}

std::optional<std::string> ChildProcess::takeOutput(std::chrono::milliseconds timeout) {
  if (outputBytes_.empty() && output_ >= 0) pump(std::chrono::steady_clock::now() + timeout, 1);
  // An empty string means nothing came in time; none means the stream is closed and its last bytes
  // have been handed out.
  if (outputBytes_.empty() && output_ < 0) return std::nullopt;
  return std::exchange(outputBytes_, {});
}

std::string ChildProcess::readOutputFor(std::chrono::milliseconds timeout) {
  if (outputBytes_.empty()) pump(std::chrono::steady_clock::now() + timeout, 1);
  return std::exchange(outputBytes_, {});
}

void ChildProcess::closeError() { closeIfOpen(error_); }

void ChildProcess::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

std::optional<Finished> ChildProcess::reap() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  // WNOHANG gives 0 while the child runs, which differs from pid_ and so counts as not ended.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  Finished finished;
  if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
  finished.standardError = errorBytes_;
  return finished;
}

Finished ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Draining comes before waiting, because a child blocked on a full pipe would never exit.
  pump(until, 0);
  Finished finished;
  int status = 0;
  rusage usage{};
  for (;;) {
    // The streams can close before the child exits, so it is asked after every 2 ms until the same
    // deadline. wait4 also gives the resource usage, which waitpid does not.
    const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= until) {
      finished.timedOut = true;
      ::kill(pid_, SIGKILL);
      ::wait4(pid_, &status, 0, &usage);
      break;
    }
    ::usleep(2000);
  }
  finished.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  finished.maxResidentKilobytes = usage.ru_maxrss;
  // Cleared so that the destructor does not kill or wait for a child already collected.
  pid_ = -1;
  // The child is gone; whatever it left in the pipes is still to be read.
  pump(std::chrono::steady_clock::now() + std::chrono::seconds(2), 0);
  if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
  finished.standardOutput = outputBytes_;
  finished.standardError = errorBytes_;
  return finished;
}

bool ChildProcess::ended() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be collected later. waitid also succeeds when nothing has ended,
  // and si_pid is then 0, so the process id must be compared as well.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

long ChildProcess::residentKilobytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  // No VmRSS line was found, as for an ended child, or the status file could not be opened.
  return 0;
}

Finished run(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& input, std::chrono::milliseconds timeout,
             const std::map<std::string, std::string>& environment) {
  ChildProcess child(program, arguments, environment);
  child.writeInput(input);
  // A child that reads to the end of its input would otherwise run until wait kills it.
  child.closeInput();
  return child.wait(timeout);
}

std::string besideThisProgram(const std::string& name) {
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  // readlink adds no terminator, so its count sets the length. From /a/b/tool the folder /a/b/ is
  // kept; if the link cannot be read, rfind finds nothing, npos + 1 wraps to 0, and the bare name
  // is returned.
  self.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace parent
