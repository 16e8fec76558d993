// A new user's first dictation on the real application in the private desktop, whose window
// manager (openbox) takes Alt+Space for its window menu, as GNOME and Xfce do: a fresh profile, the
// slip naming the default hotkey before and after sign-in, the application holding it, and one
// XTest press of it starting the first dictation, whose text is typed into another X client.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/x11_probe.h"

// after gtest: Xlib defines None
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "first-run-session-token";
constexpr const char* kClientTitle = "Notes — first run";
constexpr const char* kSpoken = "my first words with murvo";

bool grab_refused = false;

// Whether another client holds Alt+Space on the root window: our own grab of it is refused.
bool alt_space_taken() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  grab_refused = false;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) grab_refused = true;
    return 0;
  });
  XGrabKey(d, XKeysymToKeycode(d, XK_space), Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);  // and with it our grab, had it been granted
  return grab_refused;
}

// The text of every key cap in the slip once the slip is in this state.
std::vector<std::string> slip_key_caps(HarnessClient& app, const std::string& state) {
  std::string caps;
  eventually([&] {
    caps = page_eval(
        app, "const slip = document.querySelector('[data-slip-state=" + Json(state).dump() +
                 "]');\n"
                 "return slip ? JSON.stringify([...slip.querySelectorAll('kbd')].map((k) => k.textContent)) : '';");
    return !caps.empty();
  });
  return caps.empty() ? std::vector<std::string>{} : Json::parse(caps).get<std::vector<std::string>>();
}

// Whether the slip names the keys and nothing else.
::testing::AssertionResult names_only(const std::vector<std::string>& caps, const std::string& keys) {
  if (caps.empty()) return ::testing::AssertionFailure() << "no key cap in the slip";
  for (const auto& cap : caps)
    if (cap != keys) return ::testing::AssertionFailure() << "the slip names " << cap << ", not " << keys;
  return ::testing::AssertionSuccess();
}

// What the slip says about the hotkey's registration ("" when it says nothing).
std::string slip_warnings(HarnessClient& app) {
  return page_eval(
      app, "return [...document.querySelectorAll('.slip-status--warning')].map((w) => w.textContent).join('|');");
}

TEST(FirstRunE2E, TheDefaultHotkeyNamedByTheSlipRegistersAndStartsTheFirstDictation) {
  ASSERT_TRUE(window_manager_running());
  ASSERT_TRUE(alt_space_taken()) << "the window manager does not hold Alt+Space, the key this test is about";

  FakeBackendProcess backend;
  ASSERT_TRUE(backend.ok()) << "fake backend did not start";
  Json reply = {
      {"status", 200},
      {"json",
       {{"text", kSpoken},
        {"provider", "fake-backend"},
        {"timings", {{"stt_ms", 0}, {"metering_ms", 0}, {"post_pass_ms", 0}, {"history_ms", 0}, {"total_ms", 0}}}}}};
  ASSERT_TRUE(backend.control({{"op", "default"}, {"route", "POST /api/desktop/transcribe"}, {"reply", reply}}));

  // a profile no Murvo has run in, and no session in the keyring
  char home[] = "/tmp/murvo-first-run-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  std::string profile = home;
  run_shell("secret-tool clear service com.murvo.desktop account session");  // 1 when there was none
  HarnessClient app({{"XDG_DATA_HOME", profile + "/data"}, {"XDG_CONFIG_HOME", profile + "/config"}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(wait_page(app)) << app.stderr_text();

  // Signed out: the sign-in lead names the hotkey, which the page has registered.
  EXPECT_TRUE(names_only(slip_key_caps(app, "signedOut"), "Ctrl+Shift+Space"));
  ASSERT_TRUE(app.wait_page_hotkeys()) << app.stderr_text();
  auto stored = page_eval(app, "return JSON.parse(localStorage.getItem('murvo.desktop.settings.v1')).hotkey;");
  EXPECT_EQ(stored, kDefaultDictationHotkey);

  // Signed in against the fake backend (a release build's own backend, here handed in through
  // the settings), the privacy choices made: the first-run card and its hint name the same keys.
  ASSERT_TRUE(seed_session_token(kToken));
  ASSERT_TRUE(restart_page(
      app, backend,
      {{"murvo.desktop.settings.v1", Json({{"backendUrl", backend.url()}}).dump()},
       {"murvo.desktop.consent.v1",
        R"({"usageAnalyticsOptedIn":false,"crashReportsOptedIn":false,"decidedAt":"2026-01-01T00:00:00.000Z","policyVersion":1})"}},
      kDefaultDictationHotkey))
      << app.stderr_text();
  EXPECT_TRUE(names_only(slip_key_caps(app, "firstRun"), "Ctrl+Shift+Space"));
  EXPECT_EQ(slip_warnings(app), "") << "the slip reports a registration failure";
  auto state = app.call("get_desktop_integration_state", {{"configuredHotkey", kDefaultDictationHotkey}});
  ASSERT_TRUE(state && state->ok) << app.stderr_text();
  EXPECT_EQ(state->value["globalHotkey"]["registered"], true) << state->value.dump();

  XClientProcess client(kClientTitle);
  XProbe probe;
  client.send("activate");
  ASSERT_TRUE(eventually([&] { return probe.active_window() == client.window(); }));
  std::string tone_wav = make_tone(60, 1000);
  SinkPlayer tone(tone_wav);

  // The first dictation of the process: press the keys the slip names, speak, press again.
  std::size_t from = app.event_count();
  xtest_keys(kDefaultDictationKeys, true);
  xtest_keys(kDefaultDictationKeys, false);
  ASSERT_TRUE(app.wait_event_from(from, "murvo:hotkey", "pressed", 30s)) << "the press was not heard";
  ASSERT_TRUE(app.wait_event_from(from, "murvo:indicator-phase", "recording", 30s))
      << "no recording started\n"
      << app.describe_events(from) << app.stderr_text();
  std::this_thread::sleep_for(1500ms);  // the user speaks for this long
  std::size_t before_stop = app.event_count();
  xtest_keys(kDefaultDictationKeys, true);
  xtest_keys(kDefaultDictationKeys, false);
  ASSERT_TRUE(app.wait_event_from(before_stop, "murvo:indicator-phase", "processing", 30s)) << "the stop was not taken";

  std::optional<std::string> pasted;
  eventually(
      [&] {
        pasted = client.wait_for("pasted", 50ms);
        app.event_count();  // keeps reading the application's output
        return pasted.has_value();
      },
      60000);
  ASSERT_TRUE(pasted) << "nothing typed; events from the stop:\n"
                      << app.describe_events(before_stop) << app.stderr_text();
  EXPECT_EQ(Json::parse(*pasted).get<std::string>(), kSpoken);
  EXPECT_EQ(backend.uploads(false).size(), 1u);

  EXPECT_EQ(app.close_and_wait(), 0);
  run_shell("secret-tool clear service com.murvo.desktop account session");
  std::filesystem::remove_all(profile);
  std::filesystem::remove(tone_wav);
}

}  // namespace
}  // namespace murvo::testing
