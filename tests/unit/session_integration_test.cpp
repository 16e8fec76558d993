/*
 * Checks the report that tells the page which desktop features work: the hotkey, the tray,
 * pasting, copying and token storage. Each test sets up a fresh app, changes the stored hotkeys or
 * the fake services directly, and then reads the report through one helper. The hotkey part
 * compares the text stored at registration with the configured text the caller passes in, while
 * the tray and token storage parts follow what their services answer.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "tray_windows_fixture.h"

namespace murvo::testing {
namespace {

// A failed call is recorded and a null value returned, so the caller goes on to its own checks;
// the ASSERT macros cannot be used in a function that returns a value.
Json report(ClockedApp& f, const std::string& configured) {
  auto r = get_desktop_integration_state(f.app, *f.app.active_hotkey, configured);
  EXPECT_TRUE(r.has_value());
  return r.value_or(Json());
}

// Keeps the order of iteration, so comparing the result with a list fails on a missing, an extra
// or a moved key.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(IntegrationReport, KeysInTheirOrderAndTheFixedComponents) {
  ClockedApp f;
  Json r = report(f, "");
  EXPECT_EQ(keys(r),
            (std::vector<std::string>{"globalHotkey", "tray", "directPaste", "clipboardCopy", "secureTokenStorage"}));
  EXPECT_EQ(keys(r["globalHotkey"]),
            (std::vector<std::string>{"available", "status", "reason", "configuredHotkey", "registered"}));
  for (const char* c : {"tray", "directPaste", "clipboardCopy", "secureTokenStorage"}) {
    EXPECT_EQ(keys(r[c]), (std::vector<std::string>{"available", "status", "reason"})) << c;
    EXPECT_EQ(r[c]["available"], true) << c;
  }
  EXPECT_EQ(r["tray"]["status"], "active");
  EXPECT_EQ(r["tray"]["reason"],
            "System tray icon is registered; closing the window keeps Murvo running in the background.");
  EXPECT_EQ(r["directPaste"]["status"], "available");
  EXPECT_EQ(r["clipboardCopy"]["status"], "available");
  EXPECT_EQ(r["secureTokenStorage"]["status"], "available");
  // Available and registered are separate: no hotkey is stored here, yet the feature counts as
  // available.
  EXPECT_EQ(r["globalHotkey"]["available"], true);
}

TEST(IntegrationReport, RegisteredOnlyForTheSameTextUpToAsciiCase) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    // Held apart from the main hotkey; even when it equals the configured text, the main one is
    // not reported as registered.
    std::optional<std::string> selection;
    // The reported text is the configured one with blanks trimmed and its case kept, or the
    // default if nothing remains.
    std::string configured, reported;
    bool registered;
  };
  const std::string def = "CommandOrControl+Shift+Space";
  // Only the configured side is trimmed, so a stored "Alt+Space " does not match "Alt+Space". Case
  // is folded for ASCII letters alone: "ALT+Ä" matches "Alt+Ä", but "alt+ä" does not. Ctrl is not
  // taken for CommandOrControl.
  const Case cases[] = {
      {"nothing registered, empty", std::nullopt, std::nullopt, "", def, false},
      {"default registered, blanks", def, std::nullopt, "  \t ", def, true},
      {"lower case with blanks", def, std::nullopt, " commandorcontrol+shift+space ", "commandorcontrol+shift+space",
       true},
      {"Unicode blanks trimmed", "Alt+Space", std::nullopt, "\u3000Alt+Space\u00a0\u2028", "Alt+Space", true},
      {"no alias resolution", "Ctrl+Shift+Space", std::nullopt, def, def, false},
      {"only the selection hotkey", std::nullopt, def, def, def, false},
      {"stored text is not trimmed", "Alt+Space ", std::nullopt, "Alt+Space", "Alt+Space", false},
      {"no Unicode case folding", "Alt+Ä", std::nullopt, "alt+ä", "alt+ä", false},
      {"ASCII folding only", "Alt+Ä", std::nullopt, "ALT+Ä", "ALT+Ä", true},
      {"prefix is not equal", "Alt+Spac", std::nullopt, "Alt+Space", "Alt+Space", false},
  };
  for (const auto& c : cases) {
    ClockedApp f;
    // Written straight into the state, without registering anything, since the report goes by this
    // text.
    f.app.active_hotkey->accelerator = c.stored;
    f.app.active_hotkey->selection_accelerator = c.selection;
    Json hk = report(f, c.configured)["globalHotkey"];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hk["configuredHotkey"], c.reported);
    EXPECT_EQ(hk["registered"], c.registered);
    EXPECT_EQ(hk["status"], c.registered ? "registered" : "not_registered");
    if (!c.registered) {
      EXPECT_EQ(hk["reason"], "Global hotkey plugin is loaded; call register_global_hotkey to activate it.");
    }
  }
}

TEST(IntegrationReport, SaysSoWhenNoTrayHostOrKeychainAnswers) {
  ClockedApp f;
  // The text set on a fake makes its service unavailable and has to turn up in the reason.
  f.fake.tray->unavailable = "no StatusNotifierWatcher";
  f.fake.credentials->unavailable = "no Secret Service";
  Json r = report(f, "");
  for (const char* c : {"tray", "secureTokenStorage"}) {
    EXPECT_EQ(keys(r[c]), (std::vector<std::string>{"available", "status", "reason"})) << c;
    EXPECT_EQ(r[c]["available"], false) << c;
    EXPECT_EQ(r[c]["status"], "unavailable") << c;
  }
  // Only fragments are compared, which leaves the rest of the wording free to change.
  EXPECT_NE(r["tray"]["reason"].get<std::string>().find("no StatusNotifierWatcher"), std::string::npos);
  EXPECT_NE(r["tray"]["reason"].get<std::string>().find("minimises"), std::string::npos);
  EXPECT_NE(r["secureTokenStorage"]["reason"].get<std::string>().find("no Secret Service"), std::string::npos);
  // One missing service must not mark the others as unavailable.
  EXPECT_EQ(r["directPaste"]["available"], true);
  EXPECT_EQ(r["clipboardCopy"]["available"], true);
}

}  // namespace
}  // namespace murvo::testing
