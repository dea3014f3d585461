#include "platform/image/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>

namespace platform::image {
namespace {

// The target to replace: `path` itself, or where its symbolic link leads.
bool target(const std::string& path, std::string& resolved) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) {
    resolved = path;  // a new file
    return !path.empty();
  }
  if (S_ISLNK(status.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return false;  // a dangling link: there is nothing sound to replace
    resolved = real.get();
    if (::stat(resolved.c_str(), &status) != 0) return false;
  } else {
    resolved = path;
  }
  if (!S_ISREG(status.st_mode)) return false;
  // Write-protected files stay as they are, also for a user who could
  // override the protection.
  const bool writable = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  return writable && ::access(resolved.c_str(), W_OK) == 0;
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool writeWholeFile(const std::string& path, const std::function<bool(std::FILE*)>& contents) {
  std::string destination;
  if (!target(path, destination)) return false;

  // A short hidden name in the same directory, so the rename stays on one
  // file system and a long path does not become too long.
  static std::atomic<unsigned> counter{0};
  const std::string temporary = directoryOf(destination) + "/.iphone-screen-" + std::to_string(::getpid()) + "-" +
                                std::to_string(counter++) + ".tmp";
  // 0666 under the umask, as any new file of the user's.
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return false;
  }
  static thread_local char buffer[1 << 18];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);

  bool written = contents(file);
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (written && ::rename(temporary.c_str(), destination.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace platform::image
