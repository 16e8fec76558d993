#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.h"
#include "app/hooks.h"
#include "app/run.h"
#include "tray/tray.h"
#include "tray_windows_fixture.h"

namespace murvo::testing {
namespace {

using platform::TrayIconEvent;
using Calls = std::vector<std::string>;

TEST(TraySetup, BuildsTheIconWithItsMenu) {
  ClockedApp f;
  ASSERT_TRUE(setup_tray(f.app));
  const auto& tray = *f.fake.tray;
  EXPECT_EQ(tray.id, "murvo-main");
  EXPECT_EQ(tray.tooltip, "Murvo — Voice Typing");
  EXPECT_EQ(tray.image, test_window_icon());
  std::vector<std::tuple<std::string, std::string, bool>> menu;
  for (const auto& m : tray.menu) menu.emplace_back(m.id, m.text, m.separator);
  EXPECT_EQ(menu,
            (std::vector<std::tuple<std::string, std::string, bool>>{{"show", "Open Murvo", false},
                                                                     {"hide", "Hide window", false},
                                                                     {"start-recording", "Start Recording", false},
                                                                     {"view-history", "View History", false},
                                                                     {"", "", true},
                                                                     {"quit", "Quit Murvo", false}}));
}

TEST(TraySetup, FailuresAreReturnedAndMakeStartUpFail) {
  struct Case {
    const char* name;
    bool no_icon;
    std::optional<std::string> create_error;
    std::string error;
  };
  const Case cases[] = {
      {"no default window icon", true, std::nullopt, "asset not found: default window icon"},
      {"tray service refuses", false, "menu could not be built", "menu could not be built"},
  };
  for (const auto& c : cases) {
    ClockedApp f;
    if (c.no_icon) f.context.icon_rgba.clear();
    f.fake.tray->create_error = c.create_error;
    f.add_main();
    EXPECT_EQ(setup_tray(f.app), std::unexpected(c.error)) << c.name;
    EXPECT_EQ(setup_app(f.app), std::unexpected(c.error)) << c.name;
    EXPECT_FALSE(f.fake.tray->created) << c.name;
  }
}

TEST(TrayMenu, EachEntryDoesItsOneThing) {
  struct Case {
    std::string id;
    bool main_exists;
    bool main_visible_before;
    Calls main_calls;
    std::vector<std::string> events;  // "murvo:tray-action" payloads
    std::optional<int> exit_code;
    bool visible_after;
  };
  const Case cases[] = {
      {"show", true, false, {"show", "unminimize", "focus"}, {}, std::nullopt, true},
      {"hide", true, true, {"hide"}, {}, std::nullopt, false},
      {"hide", false, false, {}, {}, std::nullopt, false},
      {"start-recording", true, false, {"show", "unminimize", "focus"}, {"start-recording"}, std::nullopt, true},
      {"view-history", true, false, {"show", "unminimize", "focus"}, {"view-history"}, std::nullopt, true},
      {"start-recording", false, false, {}, {"start-recording"}, std::nullopt, false},
      {"quit", true, true, {}, {}, 0, true},
      {"Show", true, false, {}, {}, std::nullopt, false},  // ids are compared exactly
      {"", true, false, {}, {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ClockedApp f;
    ASSERT_TRUE(setup_tray(f.app));
    platform::fake::FakeWindow* main = c.main_exists ? f.add_main(c.main_visible_before) : nullptr;
    // What "main" had been asked to do when the event went out.
    std::vector<Calls> calls_at_emit;
    f.fake.shell->add_emit_tap(
        [&](std::string_view, const Json&) { calls_at_emit.push_back(main ? main->calls_snapshot() : Calls{}); });
    bool ran_before_exit = false;
    bool stored_before_the_work = false;
    auto stored = [&] {
      std::lock_guard lock(f.fake.clipboard->mutex);
      return std::ranges::count(f.fake.clipboard->log, std::string("store"));
    };
    f.app.before_exit.push_back([&] {
      ran_before_exit = true;
      stored_before_the_work = stored() > 0;
    });

    f.fake.tray->choose(c.id);

    SCOPED_TRACE(c.id + (c.main_exists ? " with main" : " without main"));
    if (main) {
      EXPECT_EQ(main->calls_snapshot(), c.main_calls);
      EXPECT_EQ(main->visible, c.visible_after);
    }
    std::vector<std::string> payloads;
    for (const auto& e : f.fake.shell->events_snapshot()) {
      EXPECT_EQ(e.event, "murvo:tray-action");
      EXPECT_EQ(e.target, "");
      payloads.push_back(e.payload.get<std::string>());
    }
    EXPECT_EQ(payloads, c.events);
    for (const auto& at : calls_at_emit) EXPECT_EQ(at, c.main_calls);  // main was brought back first
    EXPECT_EQ(f.fake.shell->exit_code, c.exit_code);
    EXPECT_EQ(ran_before_exit, c.exit_code.has_value());
    // what we left on the clipboard goes to the clipboard manager, once, after the work above
    EXPECT_EQ(stored(), c.exit_code ? 1 : 0);
    EXPECT_FALSE(stored_before_the_work);
  }
}

TEST(TrayMenu, ShowingMainGoesOnPastFailingSteps) {
  ClockedApp f;
  ASSERT_TRUE(setup_tray(f.app));
  auto* main = f.add_main(false);
  main->fail_next = "cannot show";
  f.fake.tray->choose("start-recording");
  EXPECT_EQ(main->calls_snapshot(), (Calls{"show", "unminimize", "focus"}));
  EXPECT_EQ(f.fake.shell->events_snapshot().size(), 1u);
}

TEST(TrayIcon, OnlyALeftClickAtReleaseBringsMainBack) {
  struct Case {
    TrayIconEvent event;
    Calls calls;
  };
  const Case cases[] = {
      {TrayIconEvent::left_click, {"show", "unminimize", "focus"}},
      {TrayIconEvent::left_press, {}},
      {TrayIconEvent::right_click, {}},
      {TrayIconEvent::middle_click, {}},
      {TrayIconEvent::double_click, {}},
      {TrayIconEvent::pointer, {}},
  };
  for (const auto& c : cases) {
    ClockedApp f;
    ASSERT_TRUE(setup_tray(f.app));
    auto* main = f.add_main(false);
    f.fake.tray->click(c.event);
    EXPECT_EQ(main->calls_snapshot(), c.calls) << static_cast<int>(c.event);
    EXPECT_TRUE(f.fake.shell->events_snapshot().empty());
  }
}

TEST(TrayTooltip, LastTranscriptIsCutAtEightyCharacters) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string prefix = "Murvo · last: ";
  struct Case {
    const char* name;
    std::string text, tooltip;
  };
  const Case cases[] = {
      {"empty", "", "Murvo — Type at the speed of speech"},
      {"blanks are not empty", "   ", prefix + "   "},
      {"80 ASCII", repeat("a", 80), prefix + repeat("a", 80)},
      {"81 ASCII", repeat("a", 81), prefix + repeat("a", 80) + "…"},
      {"80 Hebrew", repeat("ש", 80), prefix + repeat("ש", 80)},
      {"81 Hebrew", repeat("ש", 81), prefix + repeat("ש", 80) + "…"},
      {"80 Cyrillic then ASCII", repeat("ж", 80) + "x", prefix + repeat("ж", 80) + "…"},
      {"80 emoji", repeat("😀", 80), prefix + repeat("😀", 80)},
      {"81 emoji", repeat("😀", 81), prefix + repeat("😀", 80) + "…"},
      {"emoji at the cut", repeat("a", 79) + "😀😀", prefix + repeat("a", 79) + "😀" + "…"},
  };
  for (const auto& c : cases) {
    ClockedApp f;
    ASSERT_TRUE(setup_tray(f.app));
    EXPECT_EQ(murvo_set_tray_tooltip(f.app, c.text), Json(nullptr)) << c.name;
    EXPECT_EQ(f.fake.tray->tooltip, c.tooltip) << c.name;
  }
}

TEST(TrayTooltip, Failures) {
  ClockedApp f;
  EXPECT_EQ(murvo_set_tray_tooltip(f.app, "hi"), std::unexpected(std::string("tray icon not initialised")));
  ASSERT_TRUE(setup_tray(f.app));
  f.fake.tray->tooltip_error = "no host";
  EXPECT_EQ(murvo_set_tray_tooltip(f.app, "hi"),
            std::unexpected(std::string("could not update tray tooltip: no host")));
}

}  // namespace
}  // namespace murvo::testing
