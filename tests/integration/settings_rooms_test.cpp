// The settings rooms on the real executable: the page is driven from inside (the harness's page
// probe), the effects are checked outside it (files, key grabs, restarts).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/text_files.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A private profile (data and config folders) for one or more harness runs.
struct Profile {
  std::string home;
  // Locals are destroyed in reverse order, so a Profile declared before its HarnessClient outlives
  // it: the folder is removed after the client object is gone. Keep that order in new tests.
  Profile() {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array and
    // not a string literal. The path it returns points into this array and is copied into home
    // before the array goes out of scope.
    char tmpl[] = "/tmp/murvo-settings.XXXXXX";
    home = mkdtemp(tmpl);
  }
  ~Profile() {
    // The error_code overload reports a failed removal instead of throwing; an exception leaving a
    // destructor would end the whole test process.
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  // Two runs given this same map share their stored files, which is how a test restarts the
  // program and finds what the first run saved.
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"}};
  }
  // Tests write this file themselves to seed or replace the voice profile, and read it back to see
  // what a restore did.
  std::string library() const { return home + "/data/com.murvo.desktop/speaker_memory.json"; }
  std::string autostart_entry() const { return home + "/config/autostart/com.murvo.desktop.desktop"; }
};

// Waits until the main window shows our page (a probe sent while the first page loads would die with it).
bool wait_page(HarnessClient& h) {
  return eventually([&] {
    // The script yields false until loading is complete, then the protocol. A fully loaded
    // about:blank yields "about:", so it does not pass for our page either.
    auto a = h.call("harness:eval", {{"script", "return document.readyState === 'complete' && location.protocol;"}});
    return a && a->ok && a->value == "murvo:";
  }, 30000);
}

// Runs the probe helpers and then `steps` (an async function body) in the main window.
OJson probe(HarnessClient& h, const std::string& steps) {
  // Read once per test process. Each probe runs as its own function, so a const declared in one is
  // gone in the next, while the page's DOM and anything set on window carry over until a reload.
  static const std::string lib = read_file(std::string(MURVO_SOURCE_DIR) + "/tests/integration/probes/settings_page.js");
  // The limit is longer than the 30000 that some steps give a single until, so a step that times
  // out can still report its own error.
  auto answer = h.call("harness:eval", {{"script", lib + "\n" + steps}}, "main", std::chrono::seconds(90));
  EXPECT_TRUE(answer) << "the probe gave no answer; " << h.stderr_text();
  // EXPECT records a failure and goes on, and ASSERT cannot be used in a function that returns a
  // value, so the missing answer needs this exit before it is dereferenced. Callers then compare
  // against a JSON null, which fails their checks too.
  if (!answer) return nullptr;
  EXPECT_TRUE(answer->ok) << answer->error;
  return answer->value;
}

std::size_t hotkey_presses(HarnessClient& h) {
  std::size_t n = 0;
  // The comparison adds 1 for a press and 0 for any other payload. The count covers the whole run,
  // so a caller takes a count first and looks at the difference.
  for (auto& p : h.events_named("murvo:hotkey")) n += p == "pressed";
  return n;
}

TEST(SettingsRooms, EveryRoomSettingChangesFromItsRoomAndSurvivesARestart) {
  Profile profile;
  // Checkbox clicks flip the current state, so the expected values are the opposites of a fresh
  // profile's: a false for autoCopy means it started on. Silence sensitivity is set only after the
  // auto_stop behavior has enabled it. The last until polls for the final checkbox together with
  // the hotkey, so the record is not returned before the last change has been stored.
  const std::string change = R"(
    await openRoom("Language & modes", "languageModes");
    const choose = (label) => all(".settings-choice").find((b) => visible(b) && text(b.querySelector(".settings-choice__label")) === label).click();
    choose("Deutsch");
    choose("Translate");
    setValue(labelled("Write in"), "German");
    await openRoom("General", "general");
    choose("English");
    await openRoom("Hotkey", "hotkey");
    const field = await until("hotkey field", () => button("Current hotkey Ctrl+Shift+Space. Activate to set a new one."));
    field.click();
    await until("armed field", () => field.getAttribute("aria-pressed") === "true");
    keyDown(field, "KeyJ", { ctrlKey: true, altKey: true });
    await until("saved hotkey", () => all(".hotkey-capture__message").some((m) => text(m) === "Saved: Ctrl+Alt+J"));
    setValue(labelled("Behavior"), "auto_stop");
    await until("silence enabled", () => !labelled("Silence sensitivity").disabled);
    setValue(labelled("Silence sensitivity"), "long");
    await openRoom("Output", "output");
    checkbox("Clipboard only").click();
    checkbox("Always copy the result to clipboard").click();
    await openRoom("Privacy & History", "privacyHistory");
    checkbox("Save dictations to History").click();
    await openRoom("Connected & advanced", "connectedAdvanced");
    for (const name of ["Live transcript", "Voice commands", "Quiet setting", "Show more rewrite options by default"]) checkbox(name).click();
    return await until("saved record", () => { const s = stored(); return s && s.showAdvancedSmartTransforms === true && s.hotkey === "Ctrl+Alt+J" ? s : null; });
  )";
  // Compared key by key, both before and after the restart, so the stored record may hold further
  // settings without failing the test.
  const OJson expected = {{"mode", "translate"},
                          {"inputLanguage", "de"},
                          {"uiLanguage", "en"},
                          {"outputLanguage", "German"},
                          {"pasteBehavior", "clipboard"},
                          {"autoCopy", false},
                          {"storeHistory", true},
                          {"hotkey", "Ctrl+Alt+J"},
                          {"hotkeyBehavior", "auto_stop"},
                          {"silenceSensitivity", "long"},
                          {"streamingTranscription", true},
                          {"voiceCommandsEnabled", false},
                          {"quietModeEnabled", true},
                          {"showAdvancedSmartTransforms", true}};
  {
    // The inner scope ends the first client before the second one starts on the same folders.
    HarnessClient h(profile.env());
    ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  ASSERT_TRUE(wait_page(h)) << h.stderr_text();
    OJson saved = probe(h, change);
    // Indexing a JSON null or a missing key gives null here, so a failed probe shows up as one
    // mismatch for each setting instead of an exception.
    for (auto& [key, value] : expected.items()) EXPECT_EQ(saved[key], value) << key;
    EXPECT_EQ(h.close_and_wait(), 0);
  }
  HarnessClient again(profile.env());
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  ASSERT_TRUE(wait_page(again)) << again.stderr_text();
  // Checks the controls as well as the record: a setting could be stored correctly and still not
  // be shown in its room.
  OJson shown = probe(again, R"(
    await openRoom("Hotkey", "hotkey");
    const field = await until("hotkey field", () => all(".hotkey-capture__field").find(visible));
    const hotkey = text(field);
    await openRoom("Output", "output");
    return { stored: stored(), hotkey, clipboardChecked: checkbox("Clipboard only").checked };
  )");
  for (auto& [key, value] : expected.items()) EXPECT_EQ(shown["stored"][key], value) << key;
  EXPECT_EQ(shown["hotkey"], "Ctrl+Alt+J");
  EXPECT_EQ(shown["clipboardChecked"], true);
  EXPECT_EQ(again.close_and_wait(), 0);
}

TEST(SettingsRooms, CapturedHotkeyFiresAndALoneEnterIsNeverGrabbed) {
  Profile profile;
  HarnessClient h(profile.env());
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  ASSERT_TRUE(wait_page(h)) << h.stderr_text();
  OJson refused = probe(h, R"(
    await openRoom("Hotkey", "hotkey");
    const field = await until("hotkey field", () => all(".hotkey-capture__field").find(visible));
    field.click();
    await until("armed field", () => field.getAttribute("aria-pressed") === "true");
    keyDown(field, "Enter");
    const message = await until("refusal", () => text(document.querySelector(".hotkey-capture__message")));
    return { message, stored: stored().hotkey, armed: field.getAttribute("aria-pressed") };
  )");
  EXPECT_EQ(refused["message"], "Enter needs Ctrl, Alt, or Win with it.");
  EXPECT_EQ(refused["stored"], kDefaultDictationHotkey);
  // The next probe depends on this: it sends its key combination without clicking the field again.
  EXPECT_EQ(refused["armed"], "true");

  // "Saved" tells that the page took the combination, "Active" that it is registered. Both are
  // awaited, since keys sent between the two could go unheard.
  OJson saved = probe(h, R"(
    const field = all(".hotkey-capture__field").find(visible);
    keyDown(field, "KeyK", { ctrlKey: true, shiftKey: true });
    await until("saved", () => text(document.querySelector(".hotkey-capture__message")) === "Saved: Ctrl+Shift+K");
    await until("registered", () => all(".field-hint").some((p) => text(p) === "Active — works from any app."), 30000);
    return stored().hotkey;
  )");
  EXPECT_EQ(saved, "Ctrl+Shift+K");

  auto before = hotkey_presses(h);
  // Return is pressed and released on its own before the combination, so it is not still held down
  // when Ctrl+Shift+K arrives.
  xtest_keys({"Return"}, true);
  xtest_keys({"Return"}, false);
  xtest_keys({"Control_L", "Shift_L", "k"}, true);
  xtest_keys({"Control_L", "Shift_L", "k"}, false);
  // The result of the inner wait is dropped; it only spaces the counts. With before at 0, the
  // combination alone brings the count to 1.
  ASSERT_TRUE(eventually([&] {
    (void)h.wait_event("murvo:none", 50ms);
    return hotkey_presses(h) > before;
  }, 20000));
  // Return went first: had it been grabbed, its press would have come before this one
  EXPECT_EQ(hotkey_presses(h), before + 1);
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST(SettingsRooms, StartAtLoginWritesAndRemovesTheXdgEntry) {
  Profile profile;
  HarnessClient h(profile.env());
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  ASSERT_TRUE(wait_page(h)) << h.stderr_text();
  // One script serves both directions, as it flips whatever state it finds. It waits for the box
  // to be enabled before the click, and to be changed and enabled again after it, so the file
  // check that follows does not need to poll.
  const std::string toggle = R"(
    await openRoom("General", "general");
    const box = await until("enabled checkbox", () => { const b = checkbox("Start Murvo when I log in"); return b && !b.disabled ? b : null; });
    const was = box.checked;
    box.click();
    await until("new state", () => box.checked !== was && !box.disabled);
    return box.checked;
  )";
  // A result of true also shows that the box started unchecked, so the entry checked next was made
  // by this click.
  EXPECT_EQ(probe(h, toggle), true);
  EXPECT_TRUE(fs::exists(profile.autostart_entry()));
  EXPECT_EQ(probe(h, toggle), false);
  EXPECT_FALSE(fs::exists(profile.autostart_entry()));
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST(SettingsRooms, AboutShowsTheVersionAndOpensTheShortcuts) {
  Profile profile;
  HarnessClient h(profile.env());
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  ASSERT_TRUE(wait_page(h)) << h.stderr_text();
  // The dialog's open property is awaited before the title is read, because the element may be in
  // the document while it is closed.
  OJson about = probe(h, R"(
    await openRoom("About", "about");
    const version = await until("version", () => text(document.querySelector(".about-version")));
    button("Keyboard shortcuts").click();
    await until("shortcuts dialog", () => document.querySelector("dialog.shortcuts-modal")?.open);
    return { version, title: text(document.querySelector(".shortcuts-modal__title")) };
  )");
  EXPECT_EQ(about["version"], "Murvo v0.5.1-beta");
  EXPECT_EQ(about["title"], "Keyboard shortcuts");
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST(SettingsRooms, ArmedResetRestoresTheDefaults) {
  Profile profile;
  HarnessClient h(profile.env());
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  ASSERT_TRUE(wait_page(h)) << h.stderr_text();
  // History is switched on first so that the reset has something to undo. The marker on window
  // belongs to the current document and vanishes with it.
  OJson before = probe(h, R"(
    await openRoom("Privacy & History", "privacyHistory");
    checkbox("Save dictations to History").click();
    await until("saved", () => stored()?.storeHistory === true);
    await openRoom("Connected & advanced", "connectedAdvanced");
    button("Reset all settings").click();
    await until("armed", () => button("Click again to confirm reset"));
    window.__beforeReset = true;
    // the page reloads: answer first
    setTimeout(() => button("Click again to confirm reset").click(), 0);
    return true;
  )");
  EXPECT_EQ(before, true);
  ASSERT_TRUE(eventually([&] {
    // The old page is also complete and on our protocol, so wait_page could succeed before the
    // reload. The marker tells them apart: it is true on the old page, giving false, and undefined
    // on the new one.
    auto a = h.call("harness:eval", {{"script", "return !window.__beforeReset && document.readyState === 'complete' && location.protocol;"}});
    return a && a->ok && a->value == "murvo:";
  }, 30000));
  OJson after = probe(h, R"(
    return await until("saved record", () => stored());
  )");
  // This setting was seen stored as true before the reset, so false here is a real change. The
  // hotkey was never altered in this test.
  EXPECT_EQ(after["storeHistory"], false);
  EXPECT_EQ(after["hotkey"], kDefaultDictationHotkey);
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST(SettingsRooms, ConsentDialogHoldsTheAcceptButtonForThreeSeconds) {
  Profile profile;
  HarnessClient h(profile.env());
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  ASSERT_TRUE(wait_page(h)) << h.stderr_text();
  // A label is recorded when it differs from the last one, so repeated polls of the same second
  // add nothing. It is pushed before the enabled check, which puts the final label in the list
  // too. The clock starts when the probe first sees (3), not when the dialog opens, so heldMs can
  // fall short of three seconds.
  OJson seen = probe(h, R"(
    await openRoom("Privacy & History", "privacyHistory");
    button("Privacy preferences").click();
    const primary = () => all(".consent-modal__actions .btn--primary")[0];
    await until("countdown", () => primary() && text(primary()) === "Please read above (3)…");
    const start = performance.now();
    const labels = [];
    let disabledThroughout = true;
    await until("accept button", () => {
      const b = primary();
      const label = text(b);
      if (labels.at(-1) !== label) labels.push(label);
      if (label.startsWith("Please read above") && !b.disabled) disabledThroughout = false;
      return !b.disabled;
    }, 30000);
    return { labels, disabledThroughout, heldMs: performance.now() - start };
  )");
  EXPECT_EQ(seen["labels"], OJson::array({"Please read above (3)…", "Please read above (2)…", "Please read above (1)…", "Continue without sharing"}));
  EXPECT_EQ(seen["disabledThroughout"], true);
  // three ticks of a second from the dialog's first frame: at least two of them seen here
  EXPECT_GE(seen["heldMs"].get<double>(), 2000.0);
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST(SettingsRooms, BackupRestoresOnlyWithTheRightPassphrase) {
  Profile profile;
  const std::string original = R"({"enabled":true,"entries":[{"id":"speaker-1","name":"Dana"}]})";
  const std::string later = R"({"enabled":false,"entries":[]})";
  write_file(profile.library(), original);
  HarnessClient h(profile.env());
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  ASSERT_TRUE(wait_page(h)) << h.stderr_text();
  // An empty field is falsy, so the wait lasts until a code has been filled in. The code is made
  // while the library still holds the original text.
  OJson code = probe(h, R"(
    await openRoom("Connected & advanced", "connectedAdvanced");
    setValue(labelled("Backup passphrase"), "correct horse");
    button("Create backup code").click();
    return await until("backup code", () => labelled("Voice profile backup code")?.value);
  )");
  ASSERT_TRUE(code.is_string());
  // Replaced under the running program, so that a restore has a visible effect and a refused one
  // can be told from it.
  write_file(profile.library(), later);

  // A real confirm dialog would block the script, so it is answered in advance. Outcomes are
  // compared as elements, not as text: the message of an earlier attempt is still on the page at
  // the second restore and must not be taken for the new one.
  const std::string restore = R"(
    window.confirm = () => true;
    setValue(labelled("Backup code"), CODE);
    setValue(labelled("Passphrase"), PASS);
    const outcome = () => all(".backup-panel [role=alert], .backup-panel [role=status]").find(visible);
    const before = outcome();
    button("Restore").click();
    return text(await until("outcome", () => { const now = outcome(); return now && now !== before ? now : null; }));
  )";
  auto with = [&](const std::string& pass) {
    // dump writes each value as a quoted and escaped JSON string, which is also a valid JavaScript
    // literal, so quotes in a code or passphrase cannot break the script.
    return "const CODE = " + code.dump() + "; const PASS = " + OJson(pass).dump() + ";\n" + restore;
  };
  EXPECT_EQ(probe(h, with("wrong horse")), "Couldn't restore the voice profile. Check the backup code and passphrase, then try again.");
  // The refused attempt must leave the file exactly as it was; the next attempt then starts from
  // the same state.
  EXPECT_EQ(read_file(profile.library()), later);
  EXPECT_EQ(probe(h, with("correct horse")), "Restored — restart Murvo to finish.");
  // Compared as text, so the restore has to bring back the same bytes, spacing and key order
  // included.
  EXPECT_EQ(read_file(profile.library()), original);
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST(SettingsRooms, KeptRoomsKeepTheirStateAcrossAReturnToDictation) {
  Profile profile;
  write_file(profile.library(), R"({"enabled":true,"entries":[{"id":"speaker-1","name":"Dana"}]})");
  HarnessClient h(profile.env());
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  ASSERT_TRUE(wait_page(h)) << h.stderr_text();
  // Leaves three things behind to be found again: a typed passphrase, a created code and an open,
  // unconfirmed deletion prompt.
  OJson before = probe(h, R"(
    await openRoom("Connected & advanced", "connectedAdvanced");
    setValue(labelled("Backup passphrase"), "correct horse");
    button("Create backup code").click();
    const code = await until("backup code", () => labelled("Voice profile backup code")?.value);
    await openRoom("Privacy & History", "privacyHistory");
    button("Delete all local data").click();
    await until("wipe confirmation", () => visible(document.querySelector("[aria-label='Confirm local data deletion']")));
    // the top bar's Settings button leaves the settings for the dictation view
    button("Settings").click();
    await until("dictation view", () => heading() === null && visible(document.querySelector("[data-slip-state]")));
    return code;
  )");
  // get<std::string> throws on any other type, so the type is asserted before the text is read.
  ASSERT_TRUE(before.is_string());
  ASSERT_FALSE(before.get<std::string>().empty());

  OJson after = probe(h, R"(
    await openRoom("Connected & advanced", "connectedAdvanced");
    const code = labelled("Voice profile backup code")?.value ?? null;
    const passphrase = labelled("Backup passphrase")?.value ?? null;
    await openRoom("Privacy & History", "privacyHistory");
    const confirmation = visible(document.querySelector("[aria-label='Confirm local data deletion']"));
    return { code, passphrase, confirmation };
  )");
  EXPECT_EQ(after["code"], before);
  EXPECT_EQ(after["passphrase"], "correct horse");
  EXPECT_EQ(after["confirmation"], true);
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST(SettingsRooms, TestPasteReachesTheWindowThatHadTheFocus) {
  if (!window_manager_running()) GTEST_SKIP() << "needs a window manager to move the focus";
  Profile profile;
  HarnessClient h(profile.env());
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  ASSERT_TRUE(wait_page(h)) << h.stderr_text();
  // Opens the room while main can still be in front; the later probe clicks the button in it
  // without opening anything.
  EXPECT_EQ(probe(h, R"(
    await openRoom("Output", "output");
    return !(await until("test paste", () => button("Test paste"))).disabled;
  )"), true);

  const std::string client_title = "Notes ✓ — settings test";
  XClientProcess client(client_title);
  // Asks the program itself which window is active, so the test goes on once the program sees the
  // new focus.
  auto front = [&](const std::string& title) {
    return eventually([&] {
      auto c = h.call("get_active_window_context");
      return c && c->ok && c->value.is_object() && c->value["rawTitle"] == title;
    }, 10000);
  };
  // Main is brought to the front first, so that the next activation is a real change of focus from
  // main to the client.
  client.send("activate-title", "Murvo — Voice Typing");
  ASSERT_EQ(client.wait_for("activating-other"), "");
  ASSERT_TRUE(front("Murvo — Voice Typing"));
  client.send("activate");
  ASSERT_TRUE(front(client_title));  // "main" lost the focus to the client

  // The click is made by script, so the focus stays with the client, where a mouse click could
  // move it to main. The pattern accepts a failure text as well, so a failed paste ends the wait
  // and shows its message in the comparison.
  EXPECT_EQ(probe(h, R"(
    button("Test paste").click();
    return await until("paste status", () => all(".status").map(text).find((t) => t && t !== "Testing…" && /focused|failed/.test(t)));
  )"), "Done — check your focused window");
  auto pasted = client.wait_for("pasted", 10s);
  ASSERT_TRUE(pasted);
  // The client reports the pasted text as a JSON string, so it is parsed before it is compared.
  EXPECT_EQ(nlohmann::json::parse(*pasted), "Hello from Murvo!");
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace murvo::testing
