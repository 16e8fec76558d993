// The main window's account features on the real executable in the private desktop, driven
// through the harness's page probe against the fake backend: synced settings, History, the push
// inbox and Compose (its goal and section dictated by a tone in the private microphone).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/harness_client.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "features-session-token";
constexpr const char* kGoal = "A formal e-mail to Dana about the budget overrun.";
constexpr const char* kSection = "teh budget is over by ten percent";
constexpr const char* kComposed = "The budget is over by ten percent.";  // the fake rewrite of kSection

// Helpers every probe gets: a bounded wait for a condition of the page, and buttons by their text
// or label. A probe that times out rejects with what it waited for.
const std::string kPrelude = R"JS(
const until = async (what, fn, ms = 20000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + '; the page shows: ' + (document.querySelector('[role=dialog]') ?? document.body).textContent.slice(0, 600));
    await new Promise((r) => setTimeout(r, 50));
  }
};
const named = (name, root = document) => [...root.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === name);
const click = async (name, root) => { const b = await until('button ' + name, () => { const x = named(name, root); return x && !x.disabled ? x : null; }); b.click(); return true; };
const text = (sel) => document.querySelector(sel)?.textContent ?? '';
)JS";

class FeaturesE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend_ = new FakeBackendProcess();
    ASSERT_TRUE(backend_->ok()) << "fake backend did not start";
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }

  std::optional<Json> probe(HarnessClient& harness, const std::string& script, std::chrono::milliseconds limit = 40s) {
    auto answer = harness.call("harness:eval", {{"script", kPrelude + script}}, "main", limit);
    if (!answer || !answer->ok) {
      ADD_FAILURE() << "probe failed: " << (answer ? answer->error : "no answer") << "\n" << script << "\nharness: " << harness.stderr_text();
      return std::nullopt;
    }
    return Json::parse(answer->value.dump());
  }

  bool wait_page(HarnessClient& harness) {
    for (int i = 0; i < 150; ++i) {
      auto p = harness.call("harness:eval", {{"script", "return location.protocol + document.readyState;"}}, "main", 5s);
      if (p && p->ok && p->value == "murvo:complete") return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  int count(const std::string& method, const std::string& path) {
    int n = 0;
    for (const Json& r : backend_->requests())
      if (r.value("method", "") == method && r.value("path", "") == path) ++n;
    return n;
  }

  static FakeBackendProcess* backend_;
};

FakeBackendProcess* FeaturesE2E::backend_ = nullptr;

TEST_F(FeaturesE2E, SyncedSettingsHistoryInboxAndCompose) {
  ASSERT_TRUE(backend_->control({{"op", "reset"}}));
  Json synced = {{"mode", "exact_dictation"},   {"input_language", "en"}, {"output_language", "de"},
                 {"paste_behavior", "clipboard"}, {"auto_copy", false},      {"hotkey", "Ctrl+Alt+Space"}};
  ASSERT_TRUE(backend_->control({{"op", "default"}, {"route", "GET /api/desktop/settings"}, {"reply", {{"status", 200}, {"json", {{"settings", synced}}}}}}));
  // page storage of its own: the synced settings this test applies must not reach the other suites
  char data_home[] = "/tmp/murvo-features-XXXXXX";
  ASSERT_NE(mkdtemp(data_home), nullptr);
  HarnessClient harness({{"XDG_DATA_HOME", data_home}});
  ASSERT_TRUE(harness.wait_ready()) << harness.stderr_text();
  ASSERT_TRUE(wait_page(harness)) << harness.stderr_text();
  // the token only now, so that the start on the build's own backend URL found no session
  ASSERT_TRUE(seed_session_token(kToken));

  // History on, the fake backend's URL, and no acknowledgement stored (a first sign-in on this
  // PC): then reload the page
  auto seeded = probe(harness, "const backendUrl = " + Json(backend_->url()).dump() + ";\n" + R"JS(
const key = 'murvo.desktop.settings.v1';
await until('the settings record', () => localStorage.getItem(key));
const s = JSON.parse(localStorage.getItem(key));
localStorage.setItem(key, JSON.stringify({ ...s, storeHistory: true, backendUrl }));
localStorage.removeItem('murvo.desktop.settings.acked.v1');
// the privacy choices made, so the consent dialog does not cover the page
localStorage.setItem('murvo.desktop.consent.v1', JSON.stringify({ usageAnalyticsOptedIn: false, crashReportsOptedIn: false, decidedAt: '2026-01-01T00:00:00.000Z', policyVersion: 1 }));
setTimeout(() => location.reload(), 0);
return true;)JS");
  ASSERT_TRUE(seeded);
  std::this_thread::sleep_for(500ms);  // the reload itself; the next probe waits for the new page
  ASSERT_TRUE(wait_page(harness)) << harness.stderr_text();

  // the account's settings replace the local ones after sign-in
  ASSERT_TRUE(backend_->wait_request("GET", "/api/desktop/settings", 60s)) << harness.stderr_text();
  auto applied = probe(harness, R"JS(
await until('the synced settings in the record', () => JSON.parse(localStorage.getItem('murvo.desktop.settings.v1')).hotkey === 'Ctrl+Alt+Space');
await click('Settings');
const home = await until('the settings home', () => document.querySelector('.settings-home'));
const r = JSON.parse(localStorage.getItem('murvo.desktop.settings.v1'));
return { summaries: home.textContent, mode: r.mode, out: r.outputLanguage, paste: r.pasteBehavior, storeHistory: r.storeHistory };)JS");
  ASSERT_TRUE(applied);
  EXPECT_EQ((*applied)["mode"], "transcribe_only");
  EXPECT_EQ((*applied)["out"], "German");
  EXPECT_EQ((*applied)["paste"], "clipboard");
  EXPECT_EQ((*applied)["storeHistory"], true);
  EXPECT_NE((*applied)["summaries"].get<std::string>().find("Clipboard only"), std::string::npos) << (*applied)["summaries"];
  EXPECT_NE((*applied)["summaries"].get<std::string>().find("Ctrl+Alt+Space"), std::string::npos) << (*applied)["summaries"];
  EXPECT_EQ(count("PUT", "/api/desktop/settings"), 0) << "the applied settings were pushed back";

  // History: the backend's items, "Use again" into the slip, delete at the backend
  auto history = probe(harness, R"JS(
await click('Back');
await click('History');
await until('the History list', () => text('.history-panel').includes('First fake dictation.'));
const rows = [...document.querySelectorAll('.history-row')];
const first = rows.find((r) => r.textContent.includes('First fake dictation.'));
await click('Use again', first);
await until('the slip view', () => !document.querySelector('.history-panel'));
const slip = await until('the text in the slip', () => text('.main-view').includes('First fake dictation.') && text('.main-view'));
await click('History');
await until('the History list again', () => text('.history-panel').includes('Second fake dictation.'));
const second = [...document.querySelectorAll('.history-row')].find((r) => r.textContent.includes('Second fake dictation.'));
await click('More actions', second);
await click('Delete', second);
const confirm = await until('the delete question', () => second.querySelector('[role=group]'));
await click('Delete', confirm);
await until('the row gone', () => !text('.history-panel').includes('Second fake dictation.'));
await click('Back');
return { slipHasText: Boolean(slip) };)JS");
  ASSERT_TRUE(history);
  EXPECT_TRUE(backend_->wait_request("DELETE", "/api/desktop/history/hist-2"));

  // one change of a synced value: one PUT (checked again at the end, after everything else ran)
  auto changed = probe(harness, R"JS(
const trigger = await until('the language switch', () => document.querySelector('.slip-lang__trigger'));
trigger.click();
const french = await until('French', () => [...document.querySelectorAll('.slip-lang__option')].find((o) => o.querySelector('[lang=fr]')));
french.click();
return true;)JS");
  ASSERT_TRUE(changed);
  ASSERT_TRUE(backend_->wait_request("PUT", "/api/desktop/settings"));

  // the push inbox: a pushed text becomes the transcript with its notice
  bool stream_open = false;
  for (int i = 0; i < 200 && !stream_open; ++i) {
    auto log = backend_->control({{"op", "log"}});
    stream_open = log && (*log)["openStreams"].value("inbox", 0) > 0;
    if (!stream_open) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(stream_open) << "the page opened no inbox stream";
  Json push = {{"type", "inbox.push"}, {"text", "Pushed from the phone"}, {"metadata", {{"source_device", "Pixel"}, {"lang", "en"}, {"received_at", "2026-01-01T10:00:00Z"}}}};
  ASSERT_TRUE(backend_->control({{"op", "push"}, {"channel", "inbox"}, {"data", push}}));
  auto inbox = probe(harness, R"JS(
await until('the pushed text in the slip', () => text('.main-view').includes('Pushed from the phone'));
return text('.phone-inbox-notice');)JS");
  ASSERT_TRUE(inbox);
  EXPECT_EQ(*inbox, "From Pixel");
  for (const Json& r : backend_->requests()) {
    if (r.value("path", "") != "/api/desktop/inbox/stream") continue;
    EXPECT_EQ(r.dump().find(kToken), std::string::npos) << "the stream's token reached the log: " << r.dump();
    EXPECT_EQ(r.value("query", ""), "?token=***");
  }

  // Compose: Ctrl+Shift+C, a goal and a section from the tone, the polish rewrite, "Use this"
  Json goal_reply = {{"status", 200}, {"json", {{"text", kGoal}, {"provider", "fake-backend"}}}};
  Json section_reply = {{"status", 200}, {"json", {{"text", kSection}, {"provider", "fake-backend"}}}};
  ASSERT_TRUE(backend_->control({{"op", "script"}, {"route", "POST /api/desktop/transcribe"}, {"replies", Json::array({goal_reply, section_reply})}}));
  const std::string tone = make_tone(3.0, 1000);
  // speaks once the dialog's recording has its microphone stream open, then waits for it to close
  auto speak_into_recording = [&](const char* what) {
    EXPECT_TRUE(eventually([] { return recording_streams() > 0; }, 20000)) << "no microphone stream for the " << what;
    play_into_sink(tone);
  };

  auto opened = probe(harness, R"JS(
window.dispatchEvent(new KeyboardEvent('keydown', { key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true, bubbles: true }));
await until('the compose dialog', () => document.querySelector('[role=dialog]'));
return true;)JS");
  ASSERT_TRUE(opened);
  speak_into_recording("goal");
  auto goal = probe(harness, "return await until('the goal', () => text('.compose-modal__goal'), 40000);", 60s);
  ASSERT_TRUE(goal);
  EXPECT_EQ(*goal, std::string("“") + kGoal + "”");
  ASSERT_TRUE(eventually([] { return recording_streams() == 0; }, 20000)) << "the goal's microphone stayed open";

  ASSERT_TRUE(probe(harness, "await click('Dictate content'); return true;"));
  speak_into_recording("section");
  auto composed = probe(harness, R"JS(
const dialog = document.querySelector('[role=dialog]');
await until('the section', () => dialog.textContent.includes('ten percent'), 40000);
await click('Compose', dialog);
await until('the composed message', () => dialog.textContent.includes('Composed message'), 40000);
await click('Use this', dialog);
await until('the dialog closed', () => !document.querySelector('[role=dialog]'));
return await until('the composed text in the slip', () => text('.main-view').includes('ten percent') && text('.main-view'));)JS", 90s);
  ASSERT_TRUE(composed);
  EXPECT_NE(composed->get<std::string>().find(kComposed), std::string::npos) << *composed;
  EXPECT_TRUE(eventually([] { return recording_streams() == 0; }, 20000)) << "the section's microphone stayed open";
  std::remove(tone.c_str());

  int uploads = 0;
  std::optional<Json> transform;
  for (const Json& r : backend_->requests()) {
    if (r.value("path", "") == "/api/desktop/transcribe") {
      ++uploads;
      for (const Json& part : r.value("form", Json::array())) {
        if (part.value("name", "") == "file") {
          EXPECT_EQ(part["contentType"], "audio/wav") << "compose recorded without the WAV road";
        }
      }
    }
    if (r.value("path", "") == "/api/desktop/transform") transform = Json::parse(r.value("body", "{}"));
  }
  EXPECT_EQ(uploads, 2);
  ASSERT_TRUE(transform);
  EXPECT_EQ((*transform)["preset_id"], "polish");
  EXPECT_EQ((*transform)["system_prompt"], kGoal);
  EXPECT_EQ((*transform)["text"], kSection);
  EXPECT_EQ((*transform)["target_language"], "");

  // the language change went out once, with the account's other values
  std::vector<Json> puts;
  for (const Json& r : backend_->requests())
    if (r.value("method", "") == "PUT" && r.value("path", "") == "/api/desktop/settings") puts.push_back(Json::parse(r.value("body", "{}")));
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0], (Json{{"mode", "exact_dictation"}, {"input_language", "fr"}, {"output_language", "de"}, {"paste_behavior", "clipboard"}, {"auto_copy", false}, {"hotkey", "Ctrl+Alt+Space"}}));

  EXPECT_EQ(harness.close_and_wait(), 0);
  run_shell(std::string("rm -rf ") + data_home);
}

}  // namespace
}  // namespace murvo::testing
