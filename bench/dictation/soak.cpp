// The soak of bench/soak.sh: many dictations in one process of the real application, at a user's
// ordinary pace (the page's audio context closes between them) and then, in a fresh process, at a
// quick one (it stays open). Each upload is decoded and checked whole; every 20 dictations (and
// after the 1st and 10th) a row of the memory (PSS), threads and open descriptors of the
// application process, its web process and its network process, and the PSS sum; then the same
// after 90 s at rest, and the ratios: web process threads and descriptors after the last dictation
// against after the 10th, the PSS sum after the last and at rest against after the 20th, and the
// web process's PSS at rest against after the 40th.
#include "soak.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

#include "e2e/dictation_driver.h"
#include "support/process_footprint.h"

namespace murvo::testing {
namespace {

constexpr const char* kText = "bench text";

void print_header() {
  std::printf("  %-14s %-26s %-26s %-26s %8s\n", "", "murvo", "web process", "network process", "PSS sum");
  std::printf("  %-14s", "");
  for (int i = 0; i < 3; ++i) std::printf(" %9s %7s %6s  ", "PSS MiB", "threads", "fds");
  std::printf(" %8s\n", "MiB");
}

// `web_pid`: the web process at the start; a row says when the engine replaced it.
void print_row(const std::string& label, const AppFootprint& f, int web_pid) {
  std::printf("  %-14s", label.c_str());
  for (const ProcessFootprint* p : {&f.app, &f.web, &f.network})
    std::printf(" %9.1f %7d %6d  ", p->pss_mib, p->threads, p->fds);
  std::printf(" %8.1f", f.pss_sum_mib());
  if (f.web_processes != 1) std::printf("  (%d web processes)", f.web_processes);
  if (f.web.pid != web_pid) std::printf("  (web process %d, not %d)", f.web.pid, web_pid);
  std::printf("\n");
  std::fflush(stdout);
}

void print_ratio(const char* what, double after, double before, const std::string& after_label,
                 const std::string& before_label) {
  if (before <= 0 || after < 0) return (void)std::printf("  %s: not measured\n", what);
  std::printf("  %s %s vs %s: %.1f vs %.1f (x%.2f, %+.1f)\n", what, after_label.c_str(), before_label.c_str(), after,
              before, after / before, after - before);
}

// One process at one pace; false when it could not be set up.
bool soak_pace(FakeBackendProcess& backend, const DictationPace& pace, int dictations, const std::string& tone) {
  std::printf("\n%s pace: %d dictations of %.1f s in one process, %.1f-%.1f s from a text to the next press\n",
              pace.name.c_str(), dictations, kSoakHoldS, *std::min_element(pace.pauses_s.begin(), pace.pauses_s.end()),
              *std::max_element(pace.pauses_s.begin(), pace.pauses_s.end()));
  HarnessClient app;
  DictationDesk desk("Notes — soak target");
  if (!start_dictation_desk(app, backend, tone, desk, {{"hotkeyBehavior", "toggle"}})) return false;
  print_header();
  const AppFootprint start = app_footprint(app.pid());
  print_row("start", start, start.web.pid);
  std::map<int, AppFootprint> after;  // by dictation
  int pasted = 0, whole = 0, padded = 0, failed_in_a_row = 0, last = 0;
  for (int n = 1; n <= dictations && failed_in_a_row < 3; ++n) {
    if (!desk.tone->playing()) desk.tone.emplace(tone);  // a long soak outlasts the file
    DictationOutcome d = dictate(app, backend, desk, kSoakHoldS);
    if (!d.failure.empty()) {
      std::printf("  #%d: %s\n", n, d.failure.c_str());
      ++failed_in_a_row;
      continue;
    }
    failed_in_a_row = 0;
    pasted += d.pasted == kText ? 1 : 0;
    whole += d.whole() ? 1 : 0;
    padded += d.padded() ? 1 : 0;
    if (!d.whole())
      std::printf("  #%d: upload not whole (%d uploads, %s, %.2f s of %d Hz for %.2f s recorded)\n", n, d.uploads,
                  d.audio.decoded ? "decoded" : "not decoded", d.audio.seconds, d.audio.loudest_hz, d.recorded_s);
    after[n] = app_footprint(app.pid());
    last = n;
    if (n == 1 || n == 10 || n % 20 == 0 || n == dictations)
      print_row("after #" + std::to_string(n), after[n], start.web.pid);
    if (n < dictations) pause_after_text(d, pace.pause_after(static_cast<std::size_t>(n - 1)));
  }
  std::this_thread::sleep_for(std::chrono::seconds(90));
  AppFootprint rest = app_footprint(app.pid());
  print_row("90 s at rest", rest, start.web.pid);
  std::printf("  %d dictations: %d pasted, %d whole, %d padded\n", dictations, pasted, whole, padded);
  auto at = [&](int n) { return after.contains(n) ? after[n] : AppFootprint{}; };
  const std::string last_label = "after #" + std::to_string(last);
  print_ratio("web process threads", at(last).web.threads, at(10).web.threads, last_label, "#10");
  print_ratio("web process fds    ", at(last).web.fds, at(10).web.fds, last_label, "#10");
  print_ratio("PSS sum MiB        ", at(last).pss_sum_mib(), at(20).pss_sum_mib(), last_label, "#20");
  print_ratio("PSS sum MiB        ", rest.pss_sum_mib(), at(20).pss_sum_mib(), "90 s at rest", "#20");
  print_ratio("web process PSS MiB", rest.web.pss_mib, at(40).web.pss_mib, "90 s at rest", "#40");
  app.close_and_wait();
  return true;
}

}  // namespace

int run_soak(FakeBackendProcess& backend, int dictations) {
  std::string tone = make_tone(600, kDictationToneHz, 0.1, 16000);
  bool ok = soak_pace(backend, kOrdinaryPace, dictations, tone) && soak_pace(backend, kQuickPace, dictations, tone);
  std::remove(tone.c_str());
  return ok ? 0 : 1;
}

}  // namespace murvo::testing
