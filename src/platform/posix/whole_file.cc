#include "platform/posix/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "platform/posix/exit_gate.h"
#include "platform/posix/linux_calls.h"
#include "platform/whole_file.h"

namespace platform::posix {
namespace {

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int opened) : fd(opened) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// The file to replace or make, by its folder and its name in it. Everything
// after the first look works relative to the folder, so that no path longer
// than the one given is ever handed to the system.
struct Target {
  Descriptor folder;  // opened for use as a folder only (see openFolder)
  std::string name;
  bool exists = false;
  struct stat old {};  // when it exists
};

// Linux opens a folder for use in *at calls without the right to list it
// (O_PATH); POSIX opens it for reading, so there a folder that the user may
// write to but not list cannot be saved into.
int openFolder(const std::string& folder) {
#if IPHONE_SCREEN_LINUX_CALLS
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

bool findTarget(const std::string& path, Target& target) {
  // The system would read the path only up to the NUL: another file.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::string resolved = path;
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) {
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                       &std::free);
      if (!real) return false;  // a dangling link: there is nothing sound to replace
      resolved = real.get();
    }
  } else if (errno != ENOENT) {
    return false;
  }

  const auto slash = resolved.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : resolved.substr(0, slash);
  target.name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  if (target.name.empty()) return false;  // a path ending in '/' names a directory
  target.folder.fd = openFolder(folder);
  if (target.folder.fd < 0) return false;

  if (::fstatat(target.folder.fd, target.name.c_str(), &target.old, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;  // a new file
  if (!S_ISREG(target.old.st_mode)) return false;
  target.exists = true;
  // Write-protected files stay as they are, also for a user who could
  // override the protection.
  const bool writable = (target.old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  return writable && ::faccessat(target.folder.fd, target.name.c_str(), W_OK, 0) == 0;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// A replacing file takes the old one's owner and group where the process may
// set them, then its mode bits (after the owner: a change of owner clears
// the set-user-ID and set-group-ID bits).
bool takeOldOwnerAndMode(int fd, const Target& target) {
  if (!target.exists) return true;
  struct stat mine;
  if (::fstat(fd, &mine) != 0) return false;
  mode_t mode = target.old.st_mode & 07777;
  if (mine.st_uid != target.old.st_uid || mine.st_gid != target.old.st_gid) {
    if (::fchown(fd, target.old.st_uid, target.old.st_gid) != 0) {
      if (errno != EPERM) return false;
      // A user may still give the file a group of their own.
      if (mine.st_gid != target.old.st_gid &&
          ::fchown(fd, static_cast<uid_t>(-1), target.old.st_gid) != 0 && errno != EPERM)
        return false;
    }
    if (::fstat(fd, &mine) != 0) return false;
    // The old group's rights are not handed to another group: a file that
    // keeps its mode under a group it did not have would open it to people
    // the old one was closed to.
    if (mine.st_gid != target.old.st_gid) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
  }
  return ::fchmod(fd, mode) == 0;
}

// Short and random, so it fits wherever the target's name fits and no two
// saves, of this process or another, pick the same one.
std::string hiddenName() {
  thread_local std::mt19937_64 random(std::random_device{}());
  char name[40];
  std::snprintf(name, sizeof name, ".iphone-screen-%016llx.tmp",
                static_cast<unsigned long long>(random()));
  return name;
}

// 0666 under the umask for a new file, as any new file of the user's; a
// replacing one starts private and takes the old mode once it is complete.
mode_t creationMode(const Target& target) { return target.exists ? 0600 : 0666; }

enum class Outcome { done, failed, unsupported };

// Only Linux makes files without a name (O_TMPFILE) and can name one
// afterwards (through /proc); elsewhere every file is written under a
// hidden name.
#if IPHONE_SCREEN_LINUX_CALLS
Outcome writeUnnamed(const Target& target, std::span<const std::uint8_t> bytes) {
  const Descriptor file(
      ::openat(target.folder.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode(target)));
  if (file.fd < 0)
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? Outcome::unsupported
                                                                     : Outcome::failed;
  if (!writeAll(file.fd, bytes) || !takeOldOwnerAndMode(file.fd, target)) return Outcome::failed;

  // Naming the file needs /proc (linkat with AT_EMPTY_PATH would need a
  // capability); without it the file cannot be named at all.
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
  const auto link = [&](const std::string& name) {
    return ::linkat(AT_FDCWD, self.c_str(), target.folder.fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  };
  if (!target.exists) {
    // One step, and nothing to replace: a file that appeared at the name
    // meanwhile was never checked, so it is left alone.
    if (link(target.name)) return Outcome::done;
    return errno == ENOENT ? Outcome::unsupported : Outcome::failed;
  }
  // No call links a file over an existing name, so the file takes a hidden
  // name and is renamed over the target; the end of the process waits for
  // these two steps.
  const ExitGate gate;
  if (!gate.admitted()) return Outcome::failed;
  std::string name;
  for (int attempt = 0;; ++attempt) {
    name = hiddenName();
    if (link(name)) break;
    if (errno == ENOENT) return Outcome::unsupported;
    if (errno != EEXIST || attempt == 8) return Outcome::failed;
  }
  if (::renameat(target.folder.fd, name.c_str(), target.folder.fd, target.name.c_str()) == 0)
    return Outcome::done;
  ::unlinkat(target.folder.fd, name.c_str(), 0);
  return Outcome::failed;
}
#else
Outcome writeUnnamed(const Target&, std::span<const std::uint8_t>) { return Outcome::unsupported; }
#endif

// Where a file system has no unnamed files, the file is written under a
// hidden name; the end of the process waits until it is renamed or removed.
bool writeUnderHiddenName(const Target& target, std::span<const std::uint8_t> bytes) {
  const ExitGate gate;
  if (!gate.admitted()) return false;
  std::string name;
  Descriptor file;
  for (int attempt = 0; file.fd < 0; ++attempt) {
    name = hiddenName();
    file.fd = ::openat(target.folder.fd, name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creationMode(target));
    if (file.fd < 0 && (errno != EEXIST || attempt == 8)) return false;
  }
  bool written = writeAll(file.fd, bytes) && takeOldOwnerAndMode(file.fd, target);
  // Some file systems report a failed write only when the file is closed.
  written = ::close(file.fd) == 0 && written;
  file.fd = -1;
  if (written &&
      ::renameat(target.folder.fd, name.c_str(), target.folder.fd, target.name.c_str()) == 0)
    return true;
  ::unlinkat(target.folder.fd, name.c_str(), 0);
  return false;
}

}  // namespace

bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, NewFile how) {
  Target target;
  if (!findTarget(path, target)) return false;
  if (how == NewFile::unnamed) {
    switch (writeUnnamed(target, bytes)) {
      case Outcome::done:
        return true;
      case Outcome::failed:
        return false;
      case Outcome::unsupported:
        break;
    }
  }
  return writeUnderHiddenName(target, bytes);
}

}  // namespace platform::posix

namespace platform {

bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  return posix::writeWholeFile(path, bytes, posix::NewFile::unnamed);
}

}  // namespace platform
