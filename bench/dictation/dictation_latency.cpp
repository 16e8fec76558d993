// Whole-program dictation timings of the real application against the fake backend (answering at
// once), inside the private desktop, with a tone playing into the microphone the whole time
// (bench/dictation.sh). Per process: the page started on the bench's settings, then toggle
// dictations of 0.6 to 2 s, 0.3 to 1.5 s apart. Stages:
//   start   XTest press of the hotkey -> the "recording" indicator phase (the page's recorder
//           runs), for the first dictation of a process and for the later ones
//   stop    XTest press that stops -> the upload arrives at the backend (recorder finish, Base64,
//           bridge, multipart request) -> the text arrives in the target X client (reply, output
//           step, paste); the backend's own stage timings are all 0 here
// and how many uploads were whole (decoded by the web engine, the tone's frequency, at least the
// recorded time, "recording" phase to the stop press, minus 0.25 s) and how many were padded
// (longer than their "recording" to "processing" phases plus 0.5 s: time the microphone never
// heard).
// Usage: dictation-latency [--before HARNESS] [--pause SECONDS] [PROCESSES] [DICTATIONS]; with
// --pause the dictations are that far apart (after the text); with --before the same
// runs are made with that harness executable first (e.g. one built from an earlier commit), and
// both columns are printed side by side.
// dictation-latency [--before HARNESS] --long SECONDS[,SECONDS...] [--uplink KBIT]: one dictation
// of each length per harness; stop press -> upload -> text, the upload's size, and the resident
// memory of the web processes and of the application process (murvo) before the press and at
// their peak from the press to the text. With --uplink the backend reads uploads no faster than
// that many kilobits a second (1000: a 1 Mbit/s uplink).
// dictation-latency --soak DICTATIONS: that many dictations in one process at each pace, the
// footprint of the application's processes along the way (bench/soak.sh; bench/dictation/soak.cpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soak.h"
#include "e2e/dictation_driver.h"
#include "support/process_footprint.h"

using namespace murvo::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kClientTitle = "Notes — bench target";
const double kHold[] = {0.6, 1.2, 2.0, 0.9};
const double kPause[] = {0.3, 0.8, 1.5, 0.5};
// --pause: one pause between all dictations instead (a user's usual gap is longer than these)
double g_pause = -1;

struct Sample {
  bool first = false;
  double to_recording = -1, to_upload = -1, to_text = -1, stop_total = -1;
  bool whole = false, padded = false;
};

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Decodes an upload in the web engine: its length in seconds and its loudest test frequency.
Json decode_in_page(HarnessClient& app, const std::string& base64) {
  std::string script =
      "const bytes = Uint8Array.from(atob(" + Json(base64).dump() + "), (c) => c.charCodeAt(0));\n"
      "const ctx = new AudioContext();\n"
      "const audio = await ctx.decodeAudioData(bytes.buffer);\n"
      "ctx.close();\n"
      "const data = audio.getChannelData(0);\n"
      "const power = (f) => { const w = (2 * Math.PI * f) / audio.sampleRate, c = 2 * Math.cos(w); let s1 = 0, s2 = 0;\n"
      "  for (let i = 0; i < data.length; i++) { const s0 = data[i] + c * s1 - s2; s2 = s1; s1 = s0; }\n"
      "  return s1 * s1 + s2 * s2 - c * s1 * s2; };\n"
      "const freqs = [250, 500, 750, 1000, 1250, 1500, 2000];\n"
      "const p = Object.fromEntries(freqs.map((f) => [f, power(f)]));\n"
      "return JSON.stringify({ loudest: freqs.reduce((a, b) => (p[a] >= p[b] ? a : b)), seconds: audio.duration });";
  std::string answer = page_eval(app, script);
  return Json::parse(answer.empty() ? "{}" : answer, nullptr, false);
}

// One process of the application: its dictations, or nothing when it could not be set up.
std::optional<std::vector<Sample>> run_process(const std::string& harness, FakeBackendProcess& backend, int dictations,
                                               const std::string& tone_wav) {
  HarnessClient app({}, {}, harness);
  DictationDesk desk(kClientTitle);
  if (!start_dictation_desk(app, backend, tone_wav, desk)) return std::nullopt;
  XClientProcess& client = desk.client;

  std::vector<Sample> samples;
  struct Recorded {
    std::size_t upload = static_cast<std::size_t>(-1);
    double seconds = 0, span = 0;  // stop press, and "processing" phase, from the "recording" phase
  };
  std::vector<Recorded> recorded;
  for (int n = 0; n < dictations; ++n) {
    Sample s;
    s.first = n == 0;
    if (!wait_dictation_idle(app)) break;
    std::size_t uploads_before = backend.uploads(false).size();
    double t0 = 0;
    auto started = start_dictation(app, t0);
    if (!started) break;
    s.to_recording = started->at_ms - t0;
    std::this_thread::sleep_for(std::chrono::duration<double>(kHold[n % 4]));
    std::size_t before_stop = app.event_count();
    double t1 = wall_ms();
    press_dictation_hotkey();
    auto pasted = wait_pasted(app, client, 20s);
    double t3 = wall_ms();
    auto uploads = backend.uploads(false);
    auto processing = app.wait_event_from(before_stop, "murvo:indicator-phase", "processing", 0s);
    Recorded r;
    if (pasted && uploads.size() > uploads_before) {
      double t2 = uploads.back().value("at", t3);
      s.to_upload = t2 - t1;
      s.to_text = t3 - t2;
      s.stop_total = t3 - t1;
      r = {uploads.size() - 1, (t1 - started->at_ms) / 1000, processing ? (processing->at_ms - started->at_ms) / 1000 : 1e9};
    }
    recorded.push_back(r);
    samples.push_back(s);
    std::this_thread::sleep_for(std::chrono::duration<double>(g_pause >= 0 ? g_pause : kPause[n % 4]));
  }
  auto uploads = backend.uploads();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Recorded& r = recorded[i];
    if (r.upload >= uploads.size() || !uploads[r.upload]["dataBase64"].is_string()) continue;
    Json decoded = decode_in_page(app, uploads[r.upload]["dataBase64"].get<std::string>());
    double seconds = decoded.value("seconds", 0.0);
    samples[i].whole = decoded.value("loudest", 0) == kDictationToneHz && seconds >= r.seconds - 0.25;
    samples[i].padded = seconds > r.span + 0.5;
  }
  app.close_and_wait();
  return samples;
}

// A field of /proc/PID/status in MiB (VmRSS, VmHWM), or -1.
double status_mib(int pid, const std::string& field) {
  long kib = status_field(pid, field);
  return kib < 0 ? -1 : kib / 1024.0;
}

// Resets the peak resident size of these processes to what they hold now; answers that.
std::vector<double> reset_peaks(const std::vector<int>& pids) {
  std::vector<double> now;
  for (int pid : pids) {
    now.push_back(status_mib(pid, "VmRSS"));
    std::ofstream(("/proc/" + std::to_string(pid) + "/clear_refs").c_str()) << "5";  // peak := now
  }
  return now;
}

// One dictation of `seconds`; prints its stages and the memory of the application's processes.
// False when it could not be run; a dictation whose text never came is reported, not a failure.
bool run_long(const std::string& name, const std::string& harness, FakeBackendProcess& backend, double seconds,
              const std::string& tone_wav) {
  HarnessClient app({}, {}, harness);
  DictationDesk desk(kClientTitle);
  if (!start_dictation_desk(app, backend, tone_wav, desk)) return false;
  if (!wait_dictation_idle(app)) return false;
  std::vector<int> web = descendants_named(app.pid(), "WebKitWebProces");
  std::vector<double> web_before = reset_peaks(web);
  const double murvo_before = reset_peaks({app.pid()}).front();
  std::size_t uploads_before = backend.uploads(false).size();
  double t0 = 0;
  auto started = start_dictation(app, t0);
  if (!started) return std::fprintf(stderr, "%s: no recording started\n", name.c_str()), false;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double t1 = wall_ms();
  press_dictation_hotkey();
  // The text, or the dictation over without it (the page shows its error once processing ends).
  std::optional<std::string> pasted;
  std::string state;
  const auto limit = std::chrono::steady_clock::now() + 400s;
  while (!pasted && std::chrono::steady_clock::now() < limit) {
    pasted = wait_pasted(app, desk.client, 1s);
    if (pasted || wall_ms() - t1 < 3000) continue;
    state = page_eval(app, "return document.querySelector('[data-slip-state]')?.dataset.slipState ?? '';");
    if (!state.empty() && state != "recording" && state != "processing") break;
  }
  double t3 = wall_ms();
  auto uploads = backend.uploads(false);
  const std::size_t size = uploads.size() > uploads_before ? uploads.back().value("size", 0) : 0;
  std::printf("%s: %.1f s dictation, %zu-byte upload: ", name.c_str(), (t1 - started->at_ms) / 1000, size);
  if (pasted && uploads.size() > uploads_before) {
    double t2 = uploads.back().value("at", t3);
    std::printf("stop press -> text %.1f ms (-> upload at the backend %.1f ms, upload -> text %.1f ms)\n", t3 - t1,
                t2 - t1, t3 - t2);
  } else {
    std::printf("no text %.1f s after the stop press (slip state \"%s\")\n", (t3 - t1) / 1000, state.c_str());
  }
  for (std::size_t i = 0; i < web.size(); ++i)
    std::printf("  web process %d: resident %.0f MiB before the press, peak %.0f MiB\n", web[i], web_before[i],
                status_mib(web[i], "VmHWM"));
  std::printf("  murvo %d: resident %.0f MiB before the press, peak %.0f MiB\n", app.pid(), murvo_before,
              status_mib(app.pid(), "VmHWM"));
  app.close_and_wait();
  return true;
}

struct Column {
  std::string name;
  std::vector<Sample> samples;
  int processes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string before;
  if (args.size() >= 2 && args[0] == "--before") {
    before = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  std::vector<double> long_seconds;
  double uplink_kbit = 0;
  int soak = 0;
  while (args.size() >= 2 &&
         (args[0] == "--long" || args[0] == "--uplink" || args[0] == "--pause" || args[0] == "--soak")) {
    if (args[0] == "--soak") {
      soak = std::max(1, std::atoi(args[1].c_str()));
    } else if (args[0] == "--pause") {
      g_pause = std::atof(args[1].c_str());
    } else if (args[0] == "--uplink") {
      uplink_kbit = std::atof(args[1].c_str());
    } else {
      std::istringstream list(args[1]);
      for (std::string item; std::getline(list, item, ',');) long_seconds.push_back(std::atof(item.c_str()));
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  int processes = args.size() > 0 ? std::max(1, std::atoi(args[0].c_str())) : 3;
  int dictations = args.size() > 1 ? std::max(2, std::atoi(args[1].c_str())) : 20;
  disable_key_repeat();
  FakeBackendProcess backend;
  if (!backend.ok()) {
    std::fprintf(stderr, "fake backend did not start\n");
    return 1;
  }
  backend.control({{"op", "default"},
                   {"route", "POST /api/desktop/transcribe"},
                   {"reply",
                    {{"status", 200},
                     {"json",
                      {{"text", "bench text"},
                       {"timings", {{"stt_ms", 0}, {"metering_ms", 0}, {"post_pass_ms", 0}, {"history_ms", 0}, {"total_ms", 0}}}}}}}});
  if (uplink_kbit > 0) {
    backend.control({{"op", "readRate"}, {"bytesPerSecond", uplink_kbit * 1000 / 8}});
    std::printf("uploads read at %.0f kbit/s\n", uplink_kbit);
  }
  if (soak > 0) return run_soak(backend, soak);
  double longest = 0;
  for (double seconds : long_seconds) longest = std::max(longest, seconds);
  std::string tone = make_tone(std::max(900.0, longest + 300), kDictationToneHz, 0.1, 16000);
  if (!long_seconds.empty()) {
    bool ok = true;
    for (double seconds : long_seconds) {
      ok = ok && (before.empty() || run_long("before", before, backend, seconds, tone)) &&
           run_long("after", build_path("murvo-harness"), backend, seconds, tone);
    }
    std::remove(tone.c_str());
    return ok ? 0 : 1;
  }

  std::vector<Column> columns;
  if (!before.empty()) columns.push_back({"before", {}, 0});
  columns.push_back({"after", {}, 0});
  for (auto& column : columns) {
    std::string harness = column.name == "before" ? before : build_path("murvo-harness");
    for (int p = 0; p < processes; ++p) {
      auto samples = run_process(harness, backend, dictations, tone);
      if (!samples) return 1;
      column.samples.insert(column.samples.end(), samples->begin(), samples->end());
      ++column.processes;
    }
  }
  std::remove(tone.c_str());

  auto stage = [&](const char* label, auto pick) {
    std::printf("  %-44s", label);
    for (auto& column : columns) {
      std::vector<double> values;
      for (auto& s : column.samples)
        if (double v = pick(s); v >= 0) values.push_back(v);
      std::printf(" %10.1f", median(values));
    }
    std::printf("\n");
  };
  std::printf("dictation latency, medians in ms (%d processes x %d dictations each)\n", processes, dictations);
  std::printf("  %-44s", "");
  for (auto& column : columns) std::printf(" %10s", column.name.c_str());
  std::printf("\n");
  stage("start press -> \"recording\", first of process", [](const Sample& s) { return s.first ? s.to_recording : -1; });
  stage("start press -> \"recording\", later ones", [](const Sample& s) { return s.first ? -1 : s.to_recording; });
  stage("stop press  -> upload at the backend", [](const Sample& s) { return s.to_upload; });
  stage("upload      -> text in the target client", [](const Sample& s) { return s.to_text; });
  stage("stop press  -> text in the target client", [](const Sample& s) { return s.stop_total; });
  for (auto& column : columns) {
    int whole = 0, padded = 0;
    for (auto& s : column.samples) {
      whole += s.whole ? 1 : 0;
      padded += s.padded ? 1 : 0;
    }
    std::printf("%s: %zu dictations with the microphone live: %d whole, %d padded\n", column.name.c_str(),
                column.samples.size(), whole, padded);
  }
  return 0;
}
