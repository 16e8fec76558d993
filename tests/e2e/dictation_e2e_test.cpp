// Dictations end to end on the real application in the private desktop: signed in against the
// fake backend, the hotkey pressed with XTest while a tone plays into the microphone the whole
// time, each transcript (after a voice command and a snippet) typed into another X client's text
// field. Twenty dictations run in one process, the first one of the process included; each upload holds
// the recorded time, no less and not much more.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "e2e-session-token";
constexpr const char* kClientTitle = "Notes — e2e target";
constexpr const char* kSpoken = "send it to my email period";
constexpr const char* kTyped = "send it to ann@example.com.";
constexpr int kToneHz = 1000;

std::string snippets_json() { return Json::array({{{"trigger", "my email"}, {"expansion", "ann@example.com"}}}).dump(); }

// How one dictation is started and stopped, and what follows it.
struct Step {
  std::string behavior;  // the "hotkeyBehavior" setting it runs under
  enum Stop { kPress, kRelease, kSilence } stop;
  double hold_s;   // press to stop press (or release); unused for kSilence
  double pause_s;  // from the text in the client to the next start press
};

// The behaviour is read from the settings when the page starts, and no room changes it yet: a
// change of behaviour rewrites the record and reloads the page, in the same process.
const std::vector<Step> kSteps = {
    {"toggle", Step::kPress, 1.2, 0.3},    {"toggle", Step::kPress, 0.4, 0.5},
    {"toggle", Step::kPress, 2.6, 3.0},    {"toggle", Step::kPress, 0.7, 0.3},
    {"toggle", Step::kPress, 1.6, 1.2},    {"toggle", Step::kPress, 0.5, 2.0},
    {"toggle", Step::kPress, 3.0, 0.4},    {"hold", Step::kRelease, 1.0, 0.3},
    {"hold", Step::kRelease, 0.4, 0.8},    {"hold", Step::kRelease, 2.2, 0.3},
    {"hold", Step::kRelease, 0.6, 2.5},    {"hold", Step::kRelease, 1.4, 0.3},
    {"hold", Step::kRelease, 3.0, 0.6},    {"auto_stop", Step::kSilence, 0, 0.3},
    {"auto_stop", Step::kPress, 0.6, 0.5}, {"auto_stop", Step::kSilence, 0, 1.5},
    {"auto_stop", Step::kPress, 1.0, 0.3}, {"auto_stop", Step::kSilence, 0, 3.0},
    {"auto_stop", Step::kPress, 0.4, 0.3}, {"auto_stop", Step::kSilence, 0, 0.3},
};

std::string settings_record(const std::string& backend_url, const std::string& behavior) {
  return Json({{"backendUrl", backend_url},
               {"hotkeyBehavior", behavior},
               {"silenceSensitivity", "short"},
               {"pasteBehavior", "direct"},
               {"mode", "clean"}})
      .dump();
}

class DictationE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend_ = new FakeBackendProcess();
    ASSERT_TRUE(backend_->ok()) << "fake backend did not start";
    // auto-repeat on, as a user has it: a held hotkey is still one press and one release
    ASSERT_TRUE(set_key_repeat(true));
    // quiet enough for the silence detector to take it as the room's floor, loud enough to decode
    tone_ = make_tone(900, kToneHz, 0.006, 16000);
    Json reply = {{"status", 200},
                  {"json",
                   {{"text", kSpoken},
                    {"provider", "fake-backend"},
                    {"timings", {{"stt_ms", 0}, {"metering_ms", 0}, {"post_pass_ms", 0}, {"history_ms", 0}, {"total_ms", 0}}}}}};
    ASSERT_TRUE(backend_->control({{"op", "default"}, {"route", "POST /api/desktop/transcribe"}, {"reply", reply}}));
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
    std::remove(tone_.c_str());
  }

  bool load_page(HarnessClient& app, const std::string& behavior) {
    return restart_page(app, *backend_,
                        {{"murvo.desktop.settings.v1", settings_record(backend_->url(), behavior)},
                         {"murvo:textSnippets", snippets_json()},
                         // the privacy choices made, so the consent dialog does not cover the page
                         {"murvo.desktop.consent.v1",
                          R"({"usageAnalyticsOptedIn":false,"crashReportsOptedIn":false,"decidedAt":"2026-01-01T00:00:00.000Z","policyVersion":1})"}},
                        kDefaultDictationHotkey);
  }

  static FakeBackendProcess* backend_;
  static std::string tone_;
};

FakeBackendProcess* DictationE2E::backend_ = nullptr;
std::string DictationE2E::tone_;

// Waits for a line of the client while the application's output keeps being read.
std::optional<std::string> wait_client(XClientProcess& client, HarnessClient& app, const std::string& verb,
                                       std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto line = client.wait_for(verb, 50ms)) return line;
    app.event_count();
  }
  return std::nullopt;
}

void sleep_s(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

TEST_F(DictationE2E, TwentyDictationsInOneProcessArriveWholeAndAreTyped) {
  HarnessClient app;
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(wait_page(app)) << app.stderr_text();
  // the token only now, so that the start on the build's own backend URL found no session
  ASSERT_TRUE(seed_session_token(kToken));

  XClientProcess client(kClientTitle);
  XProbe probe;
  client.send("activate");
  ASSERT_TRUE(eventually([&] { return probe.active_window() == client.window(); }));

  SinkPlayer tone(tone_);
  std::string behavior;
  std::vector<double> recorded;  // "recording" phase to the stop, per dictation
  for (std::size_t n = 0; n < kSteps.size(); ++n) {
    const Step& step = kSteps[n];
    SCOPED_TRACE("dictation " + std::to_string(n + 1) + " (" + step.behavior + ")");
    bool fresh_page = step.behavior != behavior;
    if (fresh_page) {
      SourceOutputEvents streams;
      ASSERT_TRUE(load_page(app, step.behavior)) << "page not started on the settings\n" << app.stderr_text();
      behavior = step.behavior;
      // the page's warm-up opens the microphone and closes it again at once (the engine may not
      // even start its recording stream before the tracks stop)
      ASSERT_TRUE(eventually([&] { return streams.closed() >= streams.opened() && recording_streams() == 0; }, 20000))
          << "no warm-up, or it left the microphone open";
    }
    ASSERT_TRUE(wait_dictation_idle(app)) << "the previous dictation never ended";
    // the user's words before the press are never recorded: no stream is open on the microphone
    ASSERT_TRUE(eventually([] { return recording_streams() == 0; })) << "microphone open before the press";
    ASSERT_TRUE(tone.playing());
    std::size_t uploads_before = backend_->uploads().size();

    // the page holds the hotkey (load_page waited for it): one press, heard and started
    std::size_t from = app.event_count();
    double pressed_at = wall_ms();
    xtest_keys(kDefaultDictationKeys, true);
    if (step.stop != Step::kRelease) xtest_keys(kDefaultDictationKeys, false);
    auto heard = app.wait_event_from(from, "murvo:hotkey", "pressed", 30s);
    ASSERT_TRUE(heard) << "a press of the held hotkey was not delivered";
    auto started = app.wait_event_from(from, "murvo:indicator-phase", "recording", 20s);
    ASSERT_TRUE(started) << "no recording started\n" << app.stderr_text();

    double stop_at = 0;
    std::size_t before_stop = app.event_count();
    if (step.stop != Step::kSilence) {
      sleep_s(step.hold_s);  // the user speaks for this long
      stop_at = wall_ms();
      if (step.stop == Step::kPress) xtest_keys(kDefaultDictationKeys, true);
      xtest_keys(kDefaultDictationKeys, false);
    }
    auto processing = app.wait_event_from(before_stop, "murvo:indicator-phase", "processing", 30s);
    ASSERT_TRUE(processing) << (step.stop == Step::kSilence ? "the silence detector never stopped the recording"
                                                             : "the stop was not taken");
    if (step.stop == Step::kSilence) stop_at = processing->at_ms;
    recorded.push_back((stop_at - started->at_ms) / 1000);
    // The microphone opens at the press (no stream was open before it) and the recording ends a
    // little after its "processing" phase: what it sends is no longer than that. The "recording"
    // phase is no bound: on a busy two-core machine it came a second after the graph had started.
    double span = (processing->at_ms - pressed_at) / 1000;

    auto pasted = wait_client(client, app, "pasted", 60s);
    ASSERT_TRUE(pasted) << "nothing pasted; uploads " << backend_->uploads().size() - uploads_before
                        << "; events from the stop:\n"
                        << app.describe_events(before_stop) << app.stderr_text();
    EXPECT_EQ(Json::parse(*pasted).get<std::string>(), kTyped);
    auto uploads = backend_->uploads();
    ASSERT_EQ(uploads.size(), uploads_before + 1) << "one upload per dictation";
    const Json& upload = uploads.back();
    // the engine's PCM, encoded in the page: the compact file a recorder's webm would be
    EXPECT_EQ(upload.value("contentType", ""), "audio/webm;codecs=opus");
    EXPECT_EQ(upload.value("filename", ""), "microphone.webm");
    EXPECT_EQ(upload["fields"].value("mode", ""), "clean");
    EXPECT_EQ(upload["fields"].value("source", ""), "desktop");
    ASSERT_TRUE(upload["dataBase64"].is_string()) << "upload of " << upload["size"] << " bytes not kept whole";
    std::string bytes = base64_decode(upload["dataBase64"].get<std::string>());
    auto audio = decode_webm_opus(bytes);
    ASSERT_TRUE(audio) << "the upload of " << bytes.size() << " bytes does not decode as WebM/Opus";
    EXPECT_EQ(loudest_frequency(*audio, {250, 500, 750, 1000, 1250, 1500, 2000}), kToneHz);
    EXPECT_GE(audio->seconds(), recorded.back() - 0.25) << "recorded " << recorded.back() << " s";
    EXPECT_LE(audio->seconds(), span + 0.5) << span << " s from the press to the processing phase";
    Dropout dropout = longest_dropout(*audio);
    EXPECT_LT(dropout.seconds, 0.02) << "the tone stops for " << dropout.seconds << " s at " << dropout.at_s
                                     << " s of the upload (the tone starts at " << dropout.tone_at_s << " s)";
    std::printf("[ DICTATED ] %2zu %-9s press to recording %4.0f ms, recorded %.2f s, uploaded %.2f s in %zu bytes\n",
                n + 1, step.behavior.c_str(), started->at_ms - pressed_at, recorded.back(), audio->seconds(),
                bytes.size());
    sleep_s(step.pause_s);  // the user's pause before the next dictation
  }
  ASSERT_TRUE(tone.playing()) << "the tone ended before the last dictation";
  EXPECT_TRUE(eventually([] { return recording_streams() == 0; })) << "microphone left open";
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace murvo::testing
