// The web engine's page process ending under the real application (a crash, the memory limit, a
// kill), in the private desktop: killed while idle, while a dictation records, or while a
// transcription is on its way back, the pages come back on their stored session and settings,
// the indicator the dead page showed is gone, and the next press of the default hotkey dictates
// and pastes into another X client's window.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/process_footprint.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "web-process-e2e-token";
constexpr const char* kClientTitle = "Notes — web process e2e";
constexpr const char* kSpoken = "the page came back";
constexpr const char* kIndicatorTitle = "Murvo recording";
constexpr const char* kTranscribe = "POST /api/desktop/transcribe";

bool indicator_shown() {
  XProbe probe;
  auto w = probe.find_one(kIndicatorTitle);
  return w && w->mapped;
}

enum class Moment { idle, recording, transcribing };

class WebProcessE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend_ = new FakeBackendProcess();
    ASSERT_TRUE(backend_->ok()) << "fake backend did not start";
    ASSERT_TRUE(disable_key_repeat());
    tone_ = make_tone(600, 1000, 0.05, 16000);
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
    std::remove(tone_.c_str());
  }
  void SetUp() override {
    ASSERT_TRUE(backend_->control({{"op", "reset"}}));
    Json reply = {{"status", 200}, {"json", {{"text", kSpoken}, {"provider", "fake-backend"}}}};
    ASSERT_TRUE(backend_->control({{"op", "default"}, {"route", kTranscribe}, {"reply", reply}}));
  }

  bool load_page(HarnessClient& app) {
    Json settings = {{"backendUrl", backend_->url()},
                     {"hotkeyBehavior", "toggle"},
                     {"silenceSensitivity", "medium"},
                     {"pasteBehavior", "direct"},
                     {"mode", "clean"}};
    return restart_page(
        app, *backend_,
        {{"murvo.desktop.settings.v1", settings.dump()},
         {"murvo.desktop.consent.v1",
          R"({"usageAnalyticsOptedIn":false,"crashReportsOptedIn":false,"decidedAt":"2026-01-01T00:00:00.000Z","policyVersion":1})"}},
        kDefaultDictationHotkey);
  }

  // One press of the toggle hotkey; the phase event it leads to, or nothing.
  static std::optional<HarnessEvent> press(HarnessClient& app, const std::string& phase) {
    std::size_t from = app.event_count();
    xtest_keys(kDefaultDictationKeys, true);
    xtest_keys(kDefaultDictationKeys, false);
    return app.wait_event_from(from, "murvo:indicator-phase", phase, 30s);
  }

  // Kills the page process at the moment given, then dictates once the pages are back.
  void kill_then_dictate(Moment moment) {
    HarnessClient app({{"XDG_DATA_HOME", private_home("murvo-webproc") + "/data"}});
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_TRUE(wait_page(app)) << app.stderr_text();
    ASSERT_TRUE(seed_session_token(kToken));
    ASSERT_TRUE(load_page(app)) << app.stderr_text();
    ASSERT_TRUE(wait_dictation_idle(app));

    XClientProcess client(kClientTitle);
    XProbe probe;
    client.send("activate");
    ASSERT_TRUE(eventually([&] { return probe.active_window() == client.window(); }));
    SinkPlayer tone(tone_);

    if (moment != Moment::idle) {
      ASSERT_TRUE(press(app, "recording")) << app.stderr_text();
    }
    if (moment == Moment::transcribing) {
      // the upload arrives and its answer is held until the page that asked for it is gone
      ASSERT_TRUE(backend_->control({{"op", "script"}, {"route", kTranscribe}, {"reply", {{"stall", "headers"}}}}));
      std::this_thread::sleep_for(1s);  // the user speaks
      ASSERT_TRUE(press(app, "processing"));
      ASSERT_TRUE(backend_->wait_request("POST", "/api/desktop/transcribe", 60s)) << app.stderr_text();
    }
    if (moment != Moment::idle) {
      ASSERT_TRUE(eventually([] { return indicator_shown(); }));
    }

    std::vector<int> engines;
    ASSERT_TRUE(eventually([&] { return !(engines = descendants_named(app.pid(), "WebKitWebProces")).empty(); }));
    std::size_t from = app.event_count();
    double killed_at = wall_ms();
    for (int pid : engines) ASSERT_EQ(kill(pid, SIGKILL), 0);

    // the page registers its hotkey as it starts: the new page is running
    auto registered =
        app.wait_event_from(from, "harness:page-call", {{"window", "main"}, {"cmd", "register_global_hotkey"}}, 60s);
    ASSERT_TRUE(registered) << "the page did not come back after its web process ended\n" << app.stderr_text();
    ASSERT_TRUE(wait_page(app)) << app.stderr_text();
    EXPECT_NE(app.stderr_text().find("web process of window main ended: crashed"), std::string::npos)
        << app.stderr_text();
    OJson slots;
    ASSERT_TRUE(app.wait_hotkey_slot("dictation", kDefaultDictationHotkey, &slots)) << slots.dump();
    // the session and the settings came back from storage: signed in against the fake backend
    ASSERT_TRUE(wait_dictation_gate_open(app)) << app.stderr_text();
    EXPECT_TRUE(eventually([] { return !indicator_shown(); })) << "the dead page's indicator stays on screen";
    std::printf(
        "[ ENGINES  ] %zu page process(es) killed, %zu running after the reload; the hotkey registered again %.0f ms "
        "after the kill\n",
        engines.size(), descendants_named(app.pid(), "WebKitWebProces").size(), registered->at_ms - killed_at);

    if (moment == Moment::transcribing) {
      // the held upload's answer now goes to the page that asked for it, which is gone
      std::size_t answered_from = app.event_count();
      ASSERT_TRUE(backend_->control({{"op", "reset"}, {"dropConnections", true}}));
      EXPECT_TRUE(app.wait_event_from(answered_from, "harness:page-answer",
                                      {{"window", "main"}, {"cmd", "transcribe_microphone_audio"}, {"ok", false}}, 60s))
          << app.describe_events(answered_from);
    }

    ASSERT_TRUE(wait_dictation_idle(app)) << app.stderr_text();
    std::size_t uploads_before = backend_->uploads(false).size();
    ASSERT_TRUE(press(app, "recording")) << "the hotkey starts no dictation\n" << app.stderr_text();
    std::this_thread::sleep_for(1s);  // the user speaks
    std::size_t stop_from = app.event_count();
    ASSERT_TRUE(press(app, "processing"));
    auto pasted = client.wait_for("pasted", 60s);
    ASSERT_TRUE(pasted) << app.describe_events(stop_from) << app.stderr_text();
    EXPECT_EQ(Json::parse(*pasted).get<std::string>(), kSpoken);
    EXPECT_EQ(backend_->uploads(false).size(), uploads_before + 1);
    EXPECT_EQ(app.close_and_wait(), 0);
  }

  static FakeBackendProcess* backend_;
  static std::string tone_;
};

FakeBackendProcess* WebProcessE2E::backend_ = nullptr;
std::string WebProcessE2E::tone_;

TEST_F(WebProcessE2E, KilledWhileIdle) { kill_then_dictate(Moment::idle); }
TEST_F(WebProcessE2E, KilledWhileRecording) { kill_then_dictate(Moment::recording); }
TEST_F(WebProcessE2E, KilledWhileTranscribing) { kill_then_dictate(Moment::transcribing); }

}  // namespace
}  // namespace murvo::testing
