// Whole-program timings of desktop text I/O, run inside a desktop with the command harness and
// the test X client:
//   hotkey   XTest key press -> the harness's "murvo:hotkey" line; the baseline is the same
//            press reaching an ordinary X client (its keydown line), same pipe path.
//   paste    paste_into_active_window call -> answer, with another application in front
//            (fixed wait 30 ms) and with "main" in front handing the focus back (140 ms).
// Prints medians in milliseconds. Usage: desktop-text-timing BUILD_DIR [RUNS]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// A program run with pipes on its stdin and stdout and its stderr discarded. Commands go out
// through send, and wait_line reads the replies; text read but not yet examined stays in buffer
// between calls. Each Child has its own buffer, so waiting on one loses nothing from the other.
// pid stays -1 if the pipes could not be made.
struct Child {
  int pid = -1, in = -1, out = -1;
  std::string buffer;

  Child(const std::string& exe, std::vector<std::string> args) {
    int i[2], o[2];
    // Close-on-exec keeps the parent's pipe ends out of this child and of those started later. The
    // copies dup2 puts on 0 and 1 do not carry the flag, so they survive execv.
    if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(i[0], 0);
      dup2(o[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    // With the parent's copy of the write end closed, read reports end of file once the child's
    // side is gone, instead of waiting on a pipe the parent itself holds open.
    close(i[0]);
    close(o[1]);
    in = i[1];
    out = o[0];
  }
  ~Child() {
    if (pid > 0) {
      close(in);
      kill(pid, SIGKILL);
      // Reaps the killed child so that it does not remain a zombie.
      waitpid(pid, nullptr, 0);
    }
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    (void)!write(in, l.data(), l.size());
  }
  // Next line for which `match` holds (others are dropped), within 10 s.
  bool wait_line(const std::function<bool(const std::string&)>& match) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      // Complete lines are used up before polling, and an unfinished tail waits for more data.
      // With "a\nb\nc" and a match on "a", "b\nc" stays for the next call.
      for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (match(line)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{out, POLLIN, 0};
      // A timeout or an interrupted poll goes round again; the remaining time is recomputed there,
      // so the deadline ends the wait.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return false;
      buffer.append(buf, static_cast<std::size_t>(n));
    }
  }
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

int next_id = 1;
// Sends a command under a fresh id and waits for the line carrying the same id. Event lines that
// arrive before the answer are dropped. On timeout or end of file the result is a null Json, for
// which contains("ok") is false.
Json call(Child& harness, const std::string& cmd, const Json& args = Json::object()) {
  int id = next_id++;
  harness.send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  Json answer;
  harness.wait_line([&](const std::string& line) {
    // With exceptions off, a line that is not JSON gives a discarded value, which the is_object
    // test rejects.
    auto j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("id") || j["id"] != id) return false;
    answer = j;
    return true;
  });
  return answer;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // An even count averages the middle pair: {1, 2, 3, 4} gives 2.5, while {1, 2, 9} gives 2.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void key(Display* d, KeySym sym, bool down) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime);
  // Xlib queues requests; without the flush the key event could sit in the client while the caller
  // waits for its effect.
  XFlush(d);
}

// Polls because a focus change takes effect some time after it is requested. Gives up after 100
// tries with 20 ms between them, plus the time of the calls.
bool front_title(Child& harness, const std::string& title) {
  for (int i = 0; i < 100; ++i) {
    auto c = call(harness, "get_active_window_context");
    if (c.contains("ok") && c["ok"]["rawTitle"] == title) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: desktop-text-timing BUILD_DIR [RUNS]\n");
    return 2;
  }
  std::string build = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  const std::string client_title = "bench client", main_title = "Murvo — Voice Typing";

  Child client(build + "/murvo-test-xclient", {client_title});
  Child harness(build + "/murvo-harness", {});
  if (!client.wait_line([](const std::string& l) { return l.starts_with("window"); }) ||
      !harness.wait_line([](const std::string& l) { return contains(l, "\"ready\""); })) {
    std::fprintf(stderr, "desktop-text-timing: client or harness did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // Times one Ctrl+Shift+K press as seen on the reader's output. The modifiers are synced to the
  // server before the clock starts, so just the K press is timed. Keys are released even when no
  // line came, or they would stay held for the next round; -1 then marks the sample as missing.
  auto press_k = [&](Child& reader, const std::function<bool(const std::string&)>& seen) {
    key(d, XK_Control_L, true);
    key(d, XK_Shift_L, true);
    XSync(d, False);
    auto t0 = Clock::now();
    key(d, XK_k, true);
    bool ok = reader.wait_line(seen);
    double ms = ms_since(t0);
    key(d, XK_k, false);
    key(d, XK_Shift_L, false);
    key(d, XK_Control_L, false);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return ok ? ms : -1.0;
  };

  // the press reaching an ordinary client
  client.send("activate");
  front_title(harness, client_title);
  std::vector<double> base;
  for (int i = 0; i < runs; ++i) {
    // Shift is held, so the key is reported as a capital K. The pattern includes backslashes
    // because the quotes are escaped in the client's line.
    double ms = press_k(client, [](const std::string& l) { return l.starts_with("keydown") && contains(l, "\\\"K\\\""); });
    if (ms >= 0) base.push_back(ms);
  }
  // the press as a global hotkey
  call(harness, "register_global_hotkey", {{"accelerator", "Ctrl+Shift+K"}});
  std::vector<double> hot;
  for (int i = 0; i < runs; ++i) {
    double ms = press_k(harness, [](const std::string& l) { return contains(l, "murvo:hotkey") && contains(l, "pressed"); });
    if (ms >= 0) hot.push_back(ms);
  }
  call(harness, "unregister_global_hotkey");

  // paste with the client in front
  std::vector<double> paste_other;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto a = call(harness, "paste_into_active_window", {{"text", "héllo wörld ✓"}});
    // The time is taken at the answer; waiting for the client's "pasted" line afterwards decides
    // only whether the sample counts.
    double ms = ms_since(t0);
    if (a.contains("ok") && client.wait_line([](const std::string& l) { return l.starts_with("pasted"); }))
      paste_other.push_back(ms);
  }
  // paste with "main" in front: the client gets the focus back first
  std::vector<double> paste_back;
  // Half the rounds, but at least 3: 21 runs give 10, and 4 runs give 3.
  for (int i = 0; i < std::max(3, runs / 2); ++i) {
    client.send("activate-title \"" + main_title + "\"");
    // A round in which the main window does not come to the front is skipped, which lowers the
    // printed n.
    if (!front_title(harness, main_title)) continue;
    auto t0 = Clock::now();
    auto a = call(harness, "paste_into_active_window", {{"text", "héllo wörld ✓"}});
    double ms = ms_since(t0);
    if (a.contains("ok") && client.wait_line([](const std::string& l) { return l.starts_with("pasted"); }))
      paste_back.push_back(ms);
  }
  // A median of an empty list prints as 0.00, so n = 0 is what tells a missing measurement from a
  // fast one.
  std::printf("hotkey press -> event ms      murvo %.2f   baseline (plain X client keydown) %.2f   (n=%zu/%zu)\n",
              median(hot), median(base), hot.size(), base.size());
  std::printf("paste call ms, other app front murvo %.2f   fixed wait 30.00   (n=%zu)\n", median(paste_other),
              paste_other.size());
  std::printf("paste call ms, main in front   murvo %.2f   fixed wait 140.00  (n=%zu)\n", median(paste_back),
              paste_back.size());
  XCloseDisplay(d);
  return 0;
}
