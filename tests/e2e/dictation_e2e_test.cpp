// One dictation end to end on the real executable in the private desktop: signed in against the
// fake backend, a hotkey pressed with XTest, a tone played into the microphone, the transcript
// (after a voice command and a snippet) typed into another X client's text field.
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
constexpr const char* kIndicatorTitle = "Murvo recording";
constexpr const char* kSpoken = "send it to my email period";
constexpr const char* kTyped = "send it to ann@example.com.";
const std::vector<std::string> kHotkey = {"Control_L", "Shift_L", "space"};

std::string snippets_json() { return Json::array({{{"trigger", "my email"}, {"expansion", "ann@example.com"}}}).dump(); }

// Waits for the page to have written its own settings record, then replaces it and the
// snippets: the product reads both once at start.
std::string seed_script(const std::string& behavior) {
  Json settings = {{"backendUrl", "http://127.0.0.1:" + std::to_string(kFakeBackendPort)},
                   {"hotkey", "Ctrl+Shift+Space"},
                   {"hotkeyBehavior", behavior},
                   {"silenceSensitivity", "short"},
                   {"pasteBehavior", "direct"},
                   {"mode", "clean"}};
  return "const key = 'murvo.desktop.settings.v1';\n"
         "for (let i = 0; i < 200 && !localStorage.getItem(key); i++) await new Promise((r) => setTimeout(r, 50));\n"
         "await new Promise((r) => setTimeout(r, 500));\n"
         "localStorage.setItem(key, " + Json(settings.dump()).dump() + ");\n"
         "localStorage.setItem('murvo:textSnippets', " + Json(snippets_json()).dump() + ");\n"
         "return JSON.parse(localStorage.getItem(key)).hotkeyBehavior;";
}

// Decodes the uploaded audio in the web engine and names the loudest of a few frequencies.
std::string decode_script(const std::string& base64) {
  return "const bytes = Uint8Array.from(atob(" + Json(base64).dump() + "), (c) => c.charCodeAt(0));\n"
         "const ctx = new AudioContext();\n"
         "const audio = await ctx.decodeAudioData(bytes.buffer);\n"
         "const data = audio.getChannelData(0);\n"
         "const power = (f) => { const w = (2 * Math.PI * f) / audio.sampleRate, c = 2 * Math.cos(w); let s1 = 0, s2 = 0;\n"
         "  for (let i = 0; i < data.length; i++) { const s0 = data[i] + c * s1 - s2; s2 = s1; s1 = s0; }\n"
         "  return s1 * s1 + s2 * s2 - c * s1 * s2; };\n"
         "const freqs = [250, 500, 750, 1000, 1250, 1500, 2000];\n"
         "const p = Object.fromEntries(freqs.map((f) => [f, power(f)]));\n"
         "return { loudest: freqs.reduce((a, b) => (p[a] >= p[b] ? a : b)), seconds: audio.duration };";
}

class DictationE2E : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    backend_ = new FakeBackendProcess();
    ASSERT_TRUE(backend_->ok()) << "fake backend did not start on port " << kFakeBackendPort;
    ASSERT_TRUE(seed_session_token(kToken));
    tone_ = make_tone(2.0, 1000);
    ASSERT_TRUE(disable_key_repeat());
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

  // Until the page itself has loaded, a script runs in the blank page before it (no storage).
  static bool wait_page(HarnessClient& harness) {
    for (int i = 0; i < 100; ++i) {
      auto probe = harness.call("harness:eval", {{"script", "return location.protocol + document.readyState;"}}, "main", 5s);
      if (probe && probe->ok && probe->value == "murvo:complete") return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // Writes the records in one run of the page and reads them back in the next: the web engine
  // writes storage to disk a little later, and a quick exit can lose the last writes.
  void seed(const std::string& behavior) {
    const std::string check =
        "const s = JSON.parse(localStorage.getItem('murvo.desktop.settings.v1') || '{}');\n"
        "return s.hotkeyBehavior + '|' + s.hotkey + '|' + (localStorage.getItem('murvo:textSnippets') || '');";
    const std::string wanted = behavior + "|Ctrl+Shift+Space|" + snippets_json();
    std::string seen;
    for (int round = 0; round < 4; ++round) {
      HarnessClient harness;
      ASSERT_TRUE(harness.wait_ready()) << harness.stderr_text();
      ASSERT_TRUE(wait_page(harness)) << harness.stderr_text();
      if (round > 0) {
        auto read = harness.call("harness:eval", {{"script", check}}, "main", 30s);
        ASSERT_TRUE(read && read->ok) << (read ? read->error : harness.stderr_text());
        seen = read->value.get<std::string>();
        if (seen == wanted) {
          ASSERT_EQ(harness.close_and_wait(), 0);
          return;
        }
      }
      auto answer = harness.call("harness:eval", {{"script", seed_script(behavior)}}, "main", 30s);
      ASSERT_TRUE(answer && answer->ok) << (answer ? answer->error : harness.stderr_text());
      std::this_thread::sleep_for(1500ms);  // let the engine write it out
      ASSERT_EQ(harness.close_and_wait(), 0);
    }
    FAIL() << "page storage not seeded; it holds " << seen;
  }

  Json decode(const Json& upload) {
    HarnessClient harness;
    EXPECT_TRUE(harness.wait_ready()) << harness.stderr_text();
    EXPECT_TRUE(wait_page(harness)) << harness.stderr_text();
    auto answer = harness.call("harness:eval",
                               {{"script", decode_script(upload.value("dataBase64", ""))}},
                               "main", 30s);
    EXPECT_TRUE(answer && answer->ok) << (answer ? answer->error : harness.stderr_text());
    harness.close_and_wait();
    return answer ? Json::parse(answer->value.dump()) : Json();
  }

  static FakeBackendProcess* backend_;
  static std::string tone_;
};

FakeBackendProcess* DictationE2E::backend_ = nullptr;
std::string DictationE2E::tone_;

struct Dictated {
  std::optional<std::string> pasted;  // the text the client received
  std::string failure;                // why not, with the product's log
};

// One run of the product: signed in, the client in front, one dictation by the behaviour.
Dictated dictate_once(FakeBackendProcess& backend, const std::string& behavior, const std::string& tone) {
  Dictated out;
  ProductProcess product(build_path("murvo"));
  if (!backend.wait_request("GET", "/api/auth/session") || !backend.wait_request("GET", "/ready")) {
    out.failure = "not signed in or readiness not checked; product log:\n" + product.log();
    return out;
  }
  XClientProcess client(kClientTitle);
  XProbe probe;
  client.send("activate");
  if (!eventually([&] { return probe.active_window() == client.window(); })) {
    out.failure = "target client not in front";
    return out;
  }
  if (!eventually([] { return recording_streams() == 0; }, 10000)) {
    out.failure = "microphone still open before the press";
    return out;
  }

  // The hotkey is registered shortly after sign-in; an early press does nothing, so press again.
  // Recording means the microphone is open and the indicator shows (the warm-up opens the
  // microphone too, but shows no indicator).
  auto indicator_shown = [&] {
    auto w = probe.find_one(kIndicatorTitle);
    return w && w->mapped;
  };
  bool started = false;
  for (int attempt = 0; attempt < 10 && !started; ++attempt) {
    xtest_keys(kHotkey, true);
    if (behavior != "hold") xtest_keys(kHotkey, false);
    // a press that was heard opens the microphone or shows the indicator at once; pressing
    // again then would stop the dictation, so only an unheard press is repeated
    started = eventually([&] { return recording_streams() > 0 || indicator_shown(); }, 3000);
    if (!started && behavior == "hold") xtest_keys(kHotkey, false);
  }
  if (!started || !eventually([&] { return recording_streams() > 0 && indicator_shown(); }, 15000)) {
    out.failure = "no recording started; product log:\n" + product.log();
    return out;
  }

  play_into_sink(tone);
  if (behavior == "toggle") {
    xtest_keys(kHotkey, true);
    xtest_keys(kHotkey, false);
  } else if (behavior == "hold") {
    xtest_keys(kHotkey, false);
  }  // auto_stop: the silence after the tone ends it

  auto pasted = client.wait_for("pasted", 30s);
  if (!pasted) {
    out.failure = "nothing pasted; product log:\n" + product.log();
    return out;
  }
  out.pasted = Json::parse(*pasted).get<std::string>();
  if (!eventually([] { return recording_streams() == 0; })) out.failure = "microphone left open";
  return out;
}

TEST_P(DictationE2E, ToneInHotkeyOutTextInTheFocusedClient) {
  const std::string behavior = GetParam();
  seed(behavior);
  ASSERT_TRUE(backend_->control({{"op", "reset"}}));

  Dictated run = dictate_once(*backend_, behavior, tone_);
  if (!run.pasted && backend_->uploads().empty()) {
    // WebKitGTK's mp4 recorder now and then delivers a header-only file (the page then says the
    // recording was too short and sends nothing); that is the engine's, so one more run
    std::printf("[ NOTE     ] %s: no upload on the first run, running once more\n", behavior.c_str());
    ASSERT_TRUE(backend_->control({{"op", "reset"}}));
    run = dictate_once(*backend_, behavior, tone_);
  }
  ASSERT_TRUE(run.pasted) << run.failure;
  EXPECT_EQ(*run.pasted, kTyped);
  EXPECT_EQ(run.failure, "");

  auto uploads = backend_->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const Json& upload = uploads[0];
  EXPECT_EQ(upload["contentType"].get<std::string>().rfind("audio/mp4", 0), 0u) << upload["contentType"];
  EXPECT_EQ(upload["fields"].value("mode", ""), "clean");
  EXPECT_EQ(upload["fields"].value("source", ""), "desktop");

  ASSERT_FALSE(upload["dataBase64"].is_null()) << "upload of " << upload["size"] << " bytes not kept whole";
  Json decoded = decode(upload);
  EXPECT_EQ(decoded.value("loudest", 0), 1000) << decoded.dump();
  // the engine's fragmented mp4 may decode only its first fragment: enough to hear the tone
  EXPECT_GT(decoded.value("seconds", 0.0), 0.5) << decoded.dump();
}

INSTANTIATE_TEST_SUITE_P(Behaviours, DictationE2E, ::testing::Values("toggle", "hold", "auto_stop"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace murvo::testing
