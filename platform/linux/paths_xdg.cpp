/*
 * Works out the per-user data directory from the environment and the running program's own file
 * from /proc, afresh at each call. Nothing here creates a directory or checks that one exists.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "linux/factories.h"

namespace platform::linux_backend {
namespace {
constexpr const char* kIdentifier = "com.murvo.desktop";

Result<std::filesystem::path> data_home() {
  // A relative XDG_DATA_HOME is treated as unset; HOME=/home/u then gives /home/u/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return fail("neither XDG_DATA_HOME nor HOME is set");
  return std::filesystem::path(home) / ".local" / "share";
}

class XdgPaths final : public Paths {
 public:
  Result<std::filesystem::path> app_data_dir() override {
    auto base = data_home();
    if (!base) return base;
    return *base / kIdentifier;
  }
  // Same directory as app_data_dir, so files put in either share one namespace.
  Result<std::filesystem::path> local_data_dir() override { return app_data_dir(); }
  Result<std::filesystem::path> executable_path() override {
    char buf[PATH_MAX];
    // readlink adds no terminating null, so the string takes its length from n.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
  }
};
}  // namespace

std::unique_ptr<Paths> make_xdg_paths() { return std::make_unique<XdgPaths>(); }
}  // namespace platform::linux_backend
