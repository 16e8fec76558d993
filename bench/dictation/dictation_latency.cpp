// Whole-program dictation timings of the real executable against the fake backend (answering at
// once), inside the private desktop, in the e2e build tree (bench/dictation.sh):
//   start   XTest press of the hotkey -> the microphone's recording stream opens (PulseAudio's
//           "new source-output" event) -> the recording indicator is mapped
//   stop    XTest press that stops -> the upload arrives at the backend (recorder finish, Base64,
//           bridge, multipart request) -> the text arrives in the target X client (reply, output
//           step, paste); the backend's own stage timings are all 0 here
// Prints per-stage medians in milliseconds. Usage: dictation-latency [RUNS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/x11_probe.h"

using namespace murvo::testing;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kHotkey = {"Control_L", "Shift_L", "space"};

// `pactl subscribe` as a child: the wall-clock time of each new recording stream.
class StreamEvents {
 public:
  StreamEvents() {
    int o[2];
    if (pipe2(o, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(o[1], 1);
      execlp("pactl", "pactl", "subscribe", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(o[1]);
    fd_ = o[0];
  }
  ~StreamEvents() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  void drain() {
    while (next(0ms)) {
    }
  }
  // The time of the next new source-output, or nothing within the limit.
  std::optional<double> next(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.find("'new' on source-output") != std::string::npos) return stamp_;
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<long>(0, left))) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      stamp_ = wall_ms();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int pid_ = -1, fd_ = -1;
  std::string buffer_;
  double stamp_ = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void press() {
  xtest_keys(kHotkey, true);
  xtest_keys(kHotkey, false);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  disable_key_repeat();
  FakeBackendProcess backend;
  if (!backend.ok()) {
    std::fprintf(stderr, "fake backend did not start\n");
    return 1;
  }
  seed_session_token("bench-session-token");
  backend.control({{"op", "default"},
                   {"route", "POST /api/desktop/transcribe"},
                   {"reply",
                    {{"status", 200},
                     {"json",
                      {{"text", "bench text"},
                       {"timings", {{"stt_ms", 0}, {"metering_ms", 0}, {"post_pass_ms", 0}, {"history_ms", 0}, {"total_ms", 0}}}}}}}});
  {
    // the page's settings: a hotkey the window manager leaves free
    HarnessClient seed;
    if (!seed.wait_ready()) return 1;
    for (int i = 0; i < 100; ++i) {
      auto probe = seed.call("harness:eval", {{"script", "return location.protocol + document.readyState;"}}, "main", 5s);
      if (probe && probe->ok && probe->value == "murvo:complete") break;
      std::this_thread::sleep_for(200ms);
    }
    std::string record = Json({{"backendUrl", "http://127.0.0.1:" + std::to_string(kFakeBackendPort)}, {"hotkey", "Ctrl+Shift+Space"}}).dump();
    seed.call("harness:eval",
              {{"script", "const k = 'murvo.desktop.settings.v1';\n"
                          "for (let i = 0; i < 200 && !localStorage.getItem(k); i++) await new Promise((r) => setTimeout(r, 50));\n"
                          "await new Promise((r) => setTimeout(r, 500));\n"
                          "localStorage.setItem(k, " + Json(record).dump() + "); return 1;"}});
    std::this_thread::sleep_for(1500ms);
    seed.close_and_wait();
  }
  std::string tone = make_tone(2.0, 1000);
  StreamEvents streams;
  backend.control({{"op", "reset"}});
  ProductProcess product(build_path("murvo"));
  if (!backend.wait_request("GET", "/api/auth/session") || !backend.wait_request("GET", "/ready")) {
    std::fprintf(stderr, "not signed in:\n%s\n", product.log().c_str());
    return 1;
  }
  XClientProcess client("Notes — bench target");
  XProbe probe;
  client.send("activate");
  eventually([&] { return probe.active_window() == client.window(); });
  auto indicator = [&] {
    auto w = probe.find_one("Murvo recording");
    return w && w->mapped;
  };
  std::this_thread::sleep_for(1000ms);  // the warm-up's stream comes and goes
  streams.drain();

  std::vector<double> to_mic, to_indicator, to_upload, to_text, stop_total;
  int done = 0, lost = 0;
  for (int attempt = 0; done < runs + 1 && attempt < runs * 3; ++attempt) {
    streams.drain();
    double t0 = wall_ms();
    press();
    auto mic = streams.next(3000ms);
    if (!mic) continue;  // not yet registered: press again
    eventually(indicator, 5000);
    // polled: the indicator's time is only as fine as the 50 ms poll
    double t_indicator = wall_ms();
    play_into_sink(tone);
    std::size_t uploads_before = backend.uploads().size();
    double t1 = wall_ms();
    press();
    auto pasted = client.wait_for("pasted", 20s);
    double t3 = wall_ms();
    auto uploads = backend.uploads();
    if (!pasted || uploads.size() <= uploads_before) {
      // counted and left out: the recording came out too short to send (see the closing note)
      ++lost;
      eventually([&] { return !indicator(); }, 5000);
      std::this_thread::sleep_for(1500ms);
      continue;
    }
    double t2 = uploads.back().value("at", t3);
    if (done > 0) {  // the first dictation warms the caches and the connection
      to_mic.push_back(*mic - t0);
      to_indicator.push_back(t_indicator - t0);
      to_upload.push_back(t2 - t1);
      to_text.push_back(t3 - t2);
      stop_total.push_back(t3 - t1);
    }
    ++done;
    eventually([&] { return !indicator(); }, 5000);
    // WebKitGTK records an almost empty file when the microphone is reopened within a few
    // hundred milliseconds of the last dictation (noted in the closing note); keep the runs apart
    std::this_thread::sleep_for(1500ms);
  }
  std::remove(tone.c_str());
  if (done < runs + 1) {
    std::fprintf(stderr, "only %d dictations\n", done);
    return 1;
  }
  std::printf("dictation latency, medians of %d runs (ms); %d dictations lost\n", runs, lost);
  std::printf("  start press -> microphone stream open    %8.1f\n", median(to_mic));
  std::printf("  start press -> indicator shown (50 ms)   %8.1f\n", median(to_indicator));
  std::printf("  stop press  -> upload at the backend     %8.1f\n", median(to_upload));
  std::printf("  upload      -> text in the target client %8.1f\n", median(to_text));
  std::printf("  stop press  -> text in the target client %8.1f\n", median(stop_total));
  return 0;
}
