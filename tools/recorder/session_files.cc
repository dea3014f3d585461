#include "recorder/session_files.h"

namespace recorder {

std::string sessionFile(const std::string& path, int number) {
  if (number == 1) return path;
  const auto slash = path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.rfind('.');
  // A dot in a folder's name, or the one that starts a hidden name, begins no suffix.
  const bool suffixed = dot != std::string::npos && dot > name;
  const std::size_t stemEnd = suffixed ? dot : path.size();
  return path.substr(0, stemEnd) + "-" + std::to_string(number) + path.substr(stemEnd);
}

}  // namespace recorder
