/*
 * Names the program behind a process by trying two /proc entries in turn, exe and then comm.
 */
#include "linux/process_image.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string_view>

namespace platform::linux_backend {

std::optional<std::string> process_image(const std::string& proc_dir) {
  char buf[PATH_MAX];
  ssize_t n = readlink((proc_dir + "/exe").c_str(), buf, sizeof buf);
  // A result that fills the buffer may be a cut-off path, so it falls through to comm just as a
  // failed readlink does.
  if (n > 0 && n < static_cast<ssize_t>(sizeof buf)) {
    std::string path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    if (!path.empty()) return path;
  }
  std::ifstream comm(proc_dir + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return std::nullopt;
  return name;
}

}  // namespace platform::linux_backend
