// Many dictations in one session of the real application, at a user's two paces: what a
// dictation's capture opens in the web process ends with it, whether the page's audio context
// closes between dictations (the ordinary pace) or stays open (the quick one). Twenty toggle
// dictations per pace, each transcribed and pasted whole; once a dictation has fully ended (the
// text pasted, the page idle, its recording stream gone from the sound server) the web process
// holds no more than 10 threads and descriptors more after the last than after the fifth.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "e2e/dictation_driver.h"
#include "support/process_footprint.h"

namespace murvo::testing {

void PrintTo(const DictationPace& pace, std::ostream* out) { *out << pace.name; }

namespace {

constexpr const char* kText = "soak text";
constexpr int kDictations = 20;
// by the fifth, the engine's own threads and descriptors for the page's audio are there
constexpr int kSettledAfter = 5;
// what the engine opens and ends on its own between two measurements
constexpr int kSlack = 10;

class SoakE2E : public ::testing::TestWithParam<DictationPace> {
 protected:
  static void SetUpTestSuite() {
    backend_ = new FakeBackendProcess();
    ASSERT_TRUE(backend_->ok()) << "fake backend did not start";
    ASSERT_TRUE(set_key_repeat(true));  // as a user has it
    tone_ = make_tone(600, kDictationToneHz, 0.1, 16000);
    Json reply = {
        {"status", 200},
        {"json",
         {{"text", kText},
          {"timings", {{"stt_ms", 0}, {"metering_ms", 0}, {"post_pass_ms", 0}, {"history_ms", 0}, {"total_ms", 0}}}}}};
    ASSERT_TRUE(backend_->control({{"op", "default"}, {"route", "POST /api/desktop/transcribe"}, {"reply", reply}}));
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
    std::remove(tone_.c_str());
  }

  static FakeBackendProcess* backend_;
  static std::string tone_;
};

FakeBackendProcess* SoakE2E::backend_ = nullptr;
std::string SoakE2E::tone_;

TEST_P(SoakE2E, EndedDictationsLeaveNoThreadsOrDescriptorsInTheWebProcess) {
  const DictationPace& pace = GetParam();
  HarnessClient app;
  DictationDesk desk("Notes — soak target");
  ASSERT_TRUE(start_dictation_desk(app, *backend_, tone_, desk, {{"hotkeyBehavior", "toggle"}})) << app.stderr_text();

  ProcessFootprint settled;
  for (int n = 1; n <= kDictations; ++n) {
    SCOPED_TRACE(pace.name + " pace, dictation " + std::to_string(n));
    ASSERT_TRUE(desk.tone->playing());
    DictationOutcome d = dictate(app, *backend_, desk, kSoakHoldS);
    ASSERT_EQ(d.failure, "") << app.stderr_text();
    EXPECT_EQ(d.pasted, kText);
    ASSERT_EQ(d.uploads, 1) << "one upload per dictation";
    ASSERT_TRUE(d.audio.decoded) << "the upload of " << d.audio.bytes << " bytes does not decode";
    EXPECT_EQ(d.audio.loudest_hz, kDictationToneHz);
    EXPECT_GE(d.audio.seconds, d.recorded_s - 0.25) << "recorded " << d.recorded_s << " s";
    EXPECT_LE(d.audio.seconds, d.span_s + 0.5) << d.span_s << " s from the press to the processing phase";

    ProcessFootprint web = app_footprint(app.pid()).web;
    ASSERT_GT(web.threads, 0) << "no web process below the application";
    std::printf("[   SOAK   ] %-8s %2d  web process: %3d threads, %3d fds, %6.1f MiB PSS\n", pace.name.c_str(), n,
                web.threads, web.fds, web.pss_mib);
    if (n == kSettledAfter) settled = web;
    if (n == kDictations) {
      ASSERT_EQ(web.pid, settled.pid) << "the web process was replaced";
      EXPECT_LE(web.threads, settled.threads + kSlack) << "threads after dictation " << kSettledAfter << ": "
                                                       << settled.threads << ", after " << n << ": " << web.threads;
      EXPECT_LE(web.fds, settled.fds + kSlack) << "descriptors after dictation " << kSettledAfter << ": " << settled.fds
                                               << ", after " << n << ": " << web.fds;
    } else {
      pause_after_text(d, pace.pause_after(static_cast<std::size_t>(n - 1)));  // the user's pause
    }
  }
  EXPECT_EQ(app.close_and_wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Soak, SoakE2E, ::testing::Values(kOrdinaryPace, kQuickPace),
                         [](const ::testing::TestParamInfo<DictationPace>& info) { return info.param.name; });

}  // namespace
}  // namespace murvo::testing
