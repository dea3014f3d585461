#pragma once

// A fresh directory under the system's temporary folder for one test, removed
// with everything in it when the test ends.

#include <unistd.h>

#include <filesystem>
#include <string>

namespace testing_support {

class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& purpose)
      : path_(std::filesystem::temp_directory_path() /
              ("iphone-screen-" + purpose + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    // A test may have taken its own rights away; give them back to remove it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
