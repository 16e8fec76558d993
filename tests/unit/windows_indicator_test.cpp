#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/commands.h"
#include "app/hooks.h"
#include "app/run.h"
#include "tray_windows_fixture.h"
#include "windows/windows.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

class Indicator : public ::testing::Test {
 public:
  CommandResult phase(const std::string& p) {
    return murvo_set_recording_indicator_phase(f.app, f.app.indicator_phase, p);
  }
  platform::fake::FakeWindow* window() { return f.fake.shell->fake_window("recording-indicator"); }
  bool visible() { return window() != nullptr && window()->is_visible(); }
  std::vector<std::string> phase_events() {
    std::vector<std::string> out;
    for (auto& e : f.fake.shell->events_snapshot())
      if (e.event == "murvo:indicator-phase") out.push_back(e.payload.get<std::string>());
    return out;
  }
  ClockedApp f;
};

TEST_F(Indicator, CreatedHiddenAtTheTopRightAndNeverMovedAgain) {
  ASSERT_TRUE(ensure_recording_indicator_window(f.app));
  ASSERT_NE(window(), nullptr);
  const auto& o = window()->options;
  EXPECT_EQ(o.url, "index.html?view=recording-indicator");
  EXPECT_EQ(o.title, "Murvo recording");
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(96.0, 64.0));
  EXPECT_FALSE(o.min_width.has_value());
  EXPECT_FALSE(o.min_height.has_value());
  struct Flag {
    const char* name;
    bool actual, expected;
  };
  const Flag flags[] = {
      {"visible", o.visible, false},
      {"decorations", o.decorations, false},
      {"always on top", o.always_on_top, true},
      {"skip taskbar", o.skip_taskbar, true},
      {"focused", o.focused, false},
      {"transparent", o.transparent, true},
      {"shadow", o.shadow, false},
      {"resizable", o.resizable, true},
      {"minimizable", o.minimizable, false},
      {"maximizable", o.maximizable, false},
      {"closable", o.closable, false},
  };
  for (const auto& fl : flags) EXPECT_EQ(fl.actual, fl.expected) << fl.name;
  EXPECT_EQ(window()->position, std::make_pair(std::int64_t{1822}, std::int64_t{0}));

  f.fake.shell->monitor = platform::Monitor{2880, 1620, 1.5};
  ASSERT_TRUE(ensure_recording_indicator_window(f.app));
  ASSERT_EQ(phase("recording"), Json(nullptr));
  EXPECT_EQ(window()->position, std::make_pair(std::int64_t{1822}, std::int64_t{0}));
  EXPECT_EQ(f.fake.shell->created.size(), 1u);
}

TEST_F(Indicator, WithoutAPrimaryMonitorThePositionIsLeftToTheSystem) {
  f.fake.shell->monitor.reset();
  ASSERT_TRUE(ensure_recording_indicator_window(f.app));
  EXPECT_EQ(window()->calls_snapshot(), Calls{});
}

TEST(IndicatorPosition, WidthMinusBadgeAndMarginTruncatedAndSaturated) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::int64_t width;
    double scale;
    std::int32_t x;
  };
  const Case cases[] = {
      {1920, 1.0, 1822},
      {2880, 1.5, 2733},
      {2560, 1.25, 2560 - 122},  // 120 + 2 (2.5 truncated)
      {3840, 2.0, 3840 - 196},
      {1920, kNaN, 1920},  // not-a-number counts as 0
      {1920, 1e12, kMin},  // both terms saturate, the difference too
      {std::numeric_limits<std::int64_t>::max(), 1.0, kMax - 98},
      {0, 1.0, -98},
      {1920, -1e12, kMax},
      {1920, std::numeric_limits<double>::infinity(), kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(indicator_x(c.width, c.scale), c.x) << c.width << " at " << c.scale;
}

TEST_F(Indicator, DoneHides720msLaterAndProcessingDoesNotOutliveIt) {
  ASSERT_EQ(phase("processing"), Json(nullptr));
  EXPECT_TRUE(visible());
  f.timers.advance_to(10s);
  ASSERT_EQ(phase("done"), Json(nullptr));
  f.timers.advance_to(10s + 719ms);
  EXPECT_TRUE(visible());
  f.timers.advance_to(10s + 720ms);
  EXPECT_FALSE(visible());
  EXPECT_EQ(phase_events(), (std::vector<std::string>{"processing", "done"}));
  f.timers.advance_to(200s);
  EXPECT_EQ(window()->calls_snapshot(), (Calls{"move", "show", "show", "hide"}));
}

TEST_F(Indicator, ProcessingAloneHidesAfter90s) {
  ASSERT_EQ(phase("processing"), Json(nullptr));
  f.timers.advance_to(89'999ms);
  EXPECT_TRUE(visible());
  f.timers.advance_to(90s);
  EXPECT_FALSE(visible());
}

TEST_F(Indicator, LaterCommandsCancelAPendingAutoHide) {
  struct Case {
    const char* name;
    std::function<CommandResult(Indicator&)> later;
    CommandResult answer;
    bool visible_at_end;
  };
  const Case cases[] = {
      {"nothing later", [](Indicator&) -> CommandResult { return Json(nullptr); }, Json(nullptr), false},
      {"recording", [](Indicator& t) { return t.phase("recording"); }, Json(nullptr), true},
      {"case differs", [](Indicator& t) { return t.phase("Done"); },
       std::unexpected(std::string("unknown recording indicator phase: Done")), true},
      {"unknown", [](Indicator& t) { return t.phase(" done"); },
       std::unexpected(std::string("unknown recording indicator phase:  done")), true},
      {"show", [](Indicator& t) { return murvo_show_recording_indicator(t.f.app, t.f.app.indicator_phase); },
       Json(nullptr), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(phase("hidden"), Json(nullptr));
    ASSERT_EQ(phase("done"), Json(nullptr));
    f.timers.advance(500ms);
    EXPECT_EQ(c.later(*this), c.answer);
    f.timers.advance(100s);
    EXPECT_EQ(visible(), c.visible_at_end);
  }
}

TEST_F(Indicator, AnAutoHideQueuedBeforeANewerCommandHidesNothing) {
  f.fake.shell->run_inline = false;
  ASSERT_EQ(phase("done"), Json(nullptr));
  f.timers.advance_to(720ms);  // the hide's UI job is queued
  ASSERT_EQ(f.fake.shell->jobs.size(), 1u);
  ASSERT_EQ(phase("recording"), Json(nullptr));
  f.fake.shell->run_pending();
  EXPECT_TRUE(visible());
}

TEST_F(Indicator, HiddenAndHideNeverCreateTheWindow) {
  EXPECT_EQ(phase("hidden"), Json(nullptr));
  EXPECT_EQ(murvo_hide_recording_indicator(f.app, f.app.indicator_phase), Json(nullptr));
  EXPECT_TRUE(f.fake.shell->created.empty());
  EXPECT_EQ(f.app.indicator_phase->generation, 2u);
  ASSERT_EQ(phase("recording"), Json(nullptr));
  ASSERT_EQ(murvo_hide_recording_indicator(f.app, f.app.indicator_phase), Json(nullptr));
  EXPECT_FALSE(visible());
  window()->fail_next = "refused";
  EXPECT_EQ(phase("hidden"), std::unexpected(std::string("could not hide recording indicator: refused")));
  window()->fail_next = "refused";
  EXPECT_EQ(murvo_hide_recording_indicator(f.app, f.app.indicator_phase),
            std::unexpected(std::string("could not hide recording indicator: refused")));
}

TEST_F(Indicator, ShowFailures) {
  ASSERT_TRUE(ensure_recording_indicator_window(f.app));
  window()->fail_next = "refused";
  EXPECT_EQ(phase("done"), std::unexpected(std::string("could not show recording indicator: refused")));
  EXPECT_EQ(f.timers.pending(), 0u);  // no auto-hide
  window()->fail_next = "refused";
  EXPECT_EQ(murvo_show_recording_indicator(f.app, f.app.indicator_phase), Json(nullptr));  // ignored
}

TEST_F(Indicator, CreationFailureIsReportedByCommandsAndIgnoredAtStartUp) {
  ASSERT_TRUE(setup_tray(f.app));
  f.fake.shell->create_error = "no display";
  EXPECT_TRUE(setup_app(f.app));
  const std::string error = "could not build recording-indicator window: no display";
  EXPECT_EQ(phase("recording"), std::unexpected(error));
  EXPECT_EQ(murvo_show_recording_indicator(f.app, f.app.indicator_phase), std::unexpected(error));
  EXPECT_TRUE(phase_events().empty());
  f.fake.shell->create_error.reset();
  EXPECT_EQ(phase("recording"), Json(nullptr));  // built on demand
  EXPECT_TRUE(visible());
  EXPECT_EQ(phase_events(), std::vector<std::string>{"recording"});
}

}  // namespace
}  // namespace murvo::testing
