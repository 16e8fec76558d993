// Start at login: an XDG autostart entry in $XDG_CONFIG_HOME/autostart/.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "linux/factories.h"

namespace platform::linux_backend {
namespace {
namespace fs = std::filesystem;

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

Result<fs::path> entry_path() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = fs::path(home) / ".config";
  } else {
    return fail("neither XDG_CONFIG_HOME nor HOME is set");
  }
  return base / "autostart" / "com.murvo.desktop.desktop";
}

// The Exec value of a desktop entry: the path as one quoted argument (", `, $ and \ escaped
// inside the quotes, % doubled as a field code), then the whole written as a string value, whose
// own escapes come first when it is read (so a backslash of the path is written as four).
std::string exec_value(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

class XdgAutostart final : public Autostart {
 public:
  Result<bool> is_enabled() override {
    auto p = entry_path();
    if (!p) return std::unexpected(p.error());
    std::error_code ec;
    return fs::exists(*p, ec);
  }
  Outcome enable(const std::string& exe) override {
    auto p = entry_path();
    if (!p) return std::unexpected(p.error());
    if (exe.empty() || exe.front() != '/') return fail("the path of the executable is unknown");
    std::error_code ec;
    fs::create_directories(p->parent_path(), ec);
    if (ec) return fail(ec.message());
    std::string text = "[Desktop Entry]\nType=Application\nName=Murvo\nComment=Murvo desktop voice input app\nExec=" +
                       exec_value(exe) + "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    fs::path tmp = p->string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(errno));
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    int e = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), p->c_str()) != 0) {
      if (ok) e = errno;
      ::unlink(tmp.c_str());
      return fail(os_error(e));
    }
    return {};
  }
  Outcome disable() override {
    auto p = entry_path();
    if (!p) return std::unexpected(p.error());
    if (::unlink(p->c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
    return {};
  }
};
}  // namespace

std::unique_ptr<Autostart> make_xdg_autostart() { return std::make_unique<XdgAutostart>(); }
}  // namespace platform::linux_backend
