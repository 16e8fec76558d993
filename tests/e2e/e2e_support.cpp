#include "e2e/e2e_support.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace murvo::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool read_line(int fd, std::string& buffer, std::string& line, Clock::time_point deadline) {
  for (;;) {
    auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

void end_child(int& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

FakeBackendProcess::FakeBackendProcess() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::string script = std::string(MURVO_SOURCE_DIR) + "/tests/e2e/backend.mjs";
    std::string port = std::to_string(kFakeBackendPort);
    execlp("node", "node", script.c_str(), "--port", port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  std::string line;
  if (read_line(out_fd_, buffer_, line, Clock::now() + std::chrono::seconds(10))) {
    try {
      port_ = Json::parse(line).at("port").get<int>();
    } catch (...) {
      port_ = 0;
    }
  }
}

FakeBackendProcess::~FakeBackendProcess() {
  if (in_fd_ >= 0) close(in_fd_);
  end_child(pid_);
  if (out_fd_ >= 0) close(out_fd_);
}

std::optional<Json> FakeBackendProcess::control(Json op, std::chrono::milliseconds limit) {
  int id = next_id_++;
  op["id"] = id;
  std::string text = op.dump() + "\n";
  if (write(in_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
  auto deadline = Clock::now() + limit;
  std::string line;
  while (read_line(out_fd_, buffer_, line, deadline)) {
    Json answer = Json::parse(line, nullptr, false);
    if (answer.is_object() && answer.value("id", -1) == id) {
      if (answer.contains("ok")) return answer["ok"];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<Json> FakeBackendProcess::requests() {
  auto log = control({{"op", "log"}});
  if (!log) return {};
  return (*log)["requests"].get<std::vector<Json>>();
}

std::vector<Json> FakeBackendProcess::uploads() {
  auto answer = control({{"op", "uploads"}});
  if (!answer) return {};
  return (*answer)["uploads"].get<std::vector<Json>>();
}

bool FakeBackendProcess::wait_request(const std::string& method, const std::string& path,
                                      std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    for (auto& r : requests())
      if (r.value("method", "") == method && r.value("path", "") == path) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

ProductProcess::ProductProcess(const std::string& executable) {
  char tmpl[] = "/tmp/murvo-e2e-log.XXXXXX";
  int fd = mkstemp(tmpl);
  log_path_ = tmpl;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd);
}

ProductProcess::~ProductProcess() {
  stop();
  std::remove(log_path_.c_str());
}

bool ProductProcess::running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

void ProductProcess::stop() { end_child(pid_); }

std::string ProductProcess::log() {
  std::ifstream in(log_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

int recording_streams() {
  // the remap that makes the sink's monitor the microphone is a recording stream of its own
  std::istringstream out(shell_output("pactl list short source-outputs 2>/dev/null"));
  int streams = 0;
  for (std::string line; std::getline(out, line);)
    if (!line.empty() && line.find("module-remap-source") == std::string::npos) ++streams;
  return streams;
}

std::string make_tone(double seconds, int hertz) {
  std::string path = "/tmp/murvo-e2e-tone-" + std::to_string(hertz) + "-" + std::to_string(getpid()) + ".wav";
  std::ostringstream cmd;
  cmd << "sox -q -n -r 48000 -c 1 -b 16 " << path << " synth " << seconds << " sine " << hertz << " vol 0.5";
  run_shell(cmd.str());
  return path;
}

void play_into_sink(const std::string& wav) { run_shell("paplay " + wav); }

bool seed_session_token(const std::string& token) {
  return run_shell("printf %s '" + token +
                   "' | secret-tool store --label='Murvo session' service com.murvo.desktop account session") == 0;
}

bool disable_key_repeat() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XKeyboardControl control{};
  control.auto_repeat_mode = AutoRepeatModeOff;
  XChangeKeyboardControl(d, KBAutoRepeatMode, &control);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace murvo::testing
