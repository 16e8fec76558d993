/*
 * Runs a helper X client as a child process and talks to it in lines over two pipes, and adds a
 * few direct actions on the display and the secret store. send() writes a verb with an optional
 * JSON argument; pump() collects the replies, wait_for() hands out each line once, and seen()
 * lists them without using them up. The display functions open and close their own connection on
 * each call.
 */
#include "support/desktop_tools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/harness_client.h"
#include "support/wait_scale.h"

namespace murvo::testing {

std::string XClientProcess::executable() const { return build_path("murvo-test-xclient"); }

XClientProcess::XClientProcess(const std::string& title) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of programs started later. The copies dup2 makes lack the
  // flag, so the helper keeps its stdin and stdout.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  std::string exe = executable();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::string t = title;
    char* argv[] = {exe.data(), t.data(), nullptr};
    execv(exe.c_str(), argv);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  // pump() reads until nothing is left, which would block on an ordinary pipe.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  // Applies to the whole process: writing to a helper that has died then returns an error instead
  // of killing the test.
  signal(SIGPIPE, SIG_IGN);
  // The helper reports its window as a JSON string of decimal digits: `window "123"` gives 123.
  if (auto w = wait_for("window")) window_ = std::stoull(nlohmann::json::parse(*w).get<std::string>());
}

XClientProcess::~XClientProcess() {
  // A failed fork leaves -1 here, and kill(-1) would signal every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  for (int fd : {in_fd_, out_fd_})
    if (fd >= 0) close(fd);
}

void XClientProcess::send(const std::string& verb, const std::optional<std::string>& arg) {
  std::string line = verb;
  if (arg) {
    line.push_back(' ');
    // JSON escapes line breaks, so an argument with several lines still makes one command line.
    line.append(nlohmann::json(*arg).dump());
  }
  line.push_back('\n');
  (void)!write(in_fd_, line.data(), line.size());
}

void XClientProcess::pump(std::chrono::milliseconds limit) {
  pollfd fd{out_fd_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
  // Only complete lines are taken; a partial one stays in the buffer for the next call. used_
  // grows in step with lines_.
  for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
    lines_.push_back(buffer_.substr(0, nl));
    used_.push_back(false);
    buffer_.erase(0, nl + 1);
  }
}

namespace {
bool starts_verb(const std::string& line, const std::string& verb) {
  // The verb must be a whole word: "clip" does not match a "clipboard" line.
  return line.starts_with(verb) && (line.size() == verb.size() || line[verb.size()] == ' ');
}
std::string rest_of(const std::string& line, const std::string& verb) {
  if (line.size() <= verb.size()) return {};
  return line.substr(verb.size() + 1);
}
}  // namespace

std::optional<std::string> XClientProcess::wait_for(const std::string& verb, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  for (;;) {
    // Collected lines are searched before the deadline is checked, so a reply that is already here
    // is found even with a zero limit.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (used_[i] || !starts_verb(lines_[i], verb)) continue;
      used_[i] = true;
      return rest_of(lines_[i], verb);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
}

// Does not read the pipe: it sees only what earlier wait_for() calls collected, used lines
// included.
std::vector<std::string> XClientProcess::seen(const std::string& verb) {
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (starts_verb(l, verb)) out.push_back(rest_of(l, verb));
  return out;
}

void xtest_keys(const std::vector<std::string>& keysyms, bool press) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  auto send = [&](const std::string& name) {
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
    XTestFakeKeyEvent(d, code, press, CurrentTime);
  };
  // Keys are released in reverse: Control_L and v go down in that order, and v comes up first.
  if (press)
    for (const auto& k : keysyms) send(k);
  else
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) send(*it);
  // Waits until the server has handled the events before the connection closes.
  XSync(d, False);
  XCloseDisplay(d);
}

bool window_manager_running() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  bool yes = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                                &data) == Success &&
             n == 1;
  if (data) XFree(data);
  XCloseDisplay(d);
  return yes;
}

bool store_session_token(const std::string& token) {
  // printf adds no newline, so the stored secret is exactly the token. The result is secret-tool's
  // exit status.
  return std::system(("printf %s '" + token +
                      "' | secret-tool store --label='Murvo session' service com.murvo.desktop account session")
                         .c_str()) == 0;
}

// The attributes must match those used by store_session_token(), because secret-tool finds the
// entry by them.
void clear_session_token() { std::system("secret-tool clear service com.murvo.desktop account session"); }

}  // namespace murvo::testing
