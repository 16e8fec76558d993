// The main page's process ends mid-way (a crash, the memory limit): what that page had switched
// on natively goes off with it, so nothing blinks, shows or holds back a restart for a page that
// no longer exists, while work that ends on its own (a transcription in flight, a meeting
// capture) still counts until it does.
#include <gtest/gtest.h>

#include <functional>

#include "app/commands.h"
#include "app/hooks.h"
#include "app/run.h"
#include "tray/tray.h"
#include "tray_windows_fixture.h"
#include "windows/windows.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;
using Image = std::vector<std::uint8_t>;

struct Scene {
  ClockedApp& f;
  std::optional<WorkInProgress::Ticket> call;  // a transcription or paste in flight
  void tray(bool on) { (void)murvo_set_tray_recording(f.app, *f.app.tray_blink, f.app.tray_blink, on); }
  void phase(const std::string& p) {
    ASSERT_TRUE(murvo_set_recording_indicator_phase(f.app, f.app.indicator_phase, p));
  }
};

TEST(PageEnd, TheDeadPagesBlinkIndicatorAndWorkFlagsAreCleared) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> left;  // what the page had under way when its process ended
    bool still_busy;                   // work that is not the page's own remains
  };
  const Case cases[] = {
      {"nothing under way", [](Scene&) {}, false},
      {"a dictation being recorded",
       [](Scene& s) {
         s.tray(true);
         s.phase("recording");
       },
       false},
      {"a dictation being processed",
       [](Scene& s) {
         s.tray(false);
         s.phase("processing");
       },
       false},
      {"a transcript just committed", [](Scene& s) { s.phase("done"); }, false},
      {"a transcription in flight",
       [](Scene& s) {
         s.phase("processing");
         s.call.emplace(s.f.app.work.begin());
       },
       true},
      {"a meeting being captured",
       [](Scene& s) {
         s.phase("recording");
         s.f.app.work.set(WorkFlag::meeting_capture, true, 1);
       },
       true},
  };
  const Image idle(TRAY_ICON_IDLE_RGBA.begin(), TRAY_ICON_IDLE_RGBA.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedApp f;
    f.add_main();
    ASSERT_TRUE(setup_app(f.app));
    Scene scene{f, {}};
    c.left(scene);
    bool restarted = false;
    f.app.work.when_idle([&] { restarted = true; });  // an update's restart waiting for the dictation

    f.fake.shell->end_page("main");

    EXPECT_EQ(f.fake.tray->image, idle);
    auto* indicator = f.fake.shell->fake_window(INDICATOR_LABEL);
    ASSERT_NE(indicator, nullptr);
    EXPECT_FALSE(indicator->is_visible());
    EXPECT_EQ(f.app.work.busy(), c.still_busy);
    EXPECT_EQ(restarted, !c.still_busy);
    // no blink tick or auto-hide of the dead page's changes anything later
    auto images = f.fake.tray->images.size();
    auto indicator_calls = indicator->calls_snapshot().size();
    f.timers.advance(120s);
    EXPECT_EQ(f.fake.tray->images.size(), images);
    EXPECT_EQ(indicator->calls_snapshot().size(), indicator_calls);

    // what still runs ends on its own, and then the restart goes ahead
    scene.call.reset();
    f.app.work.set(WorkFlag::meeting_capture, false, 2);
    EXPECT_TRUE(restarted);
    EXPECT_FALSE(f.app.work.busy());
  }
}

// The reloaded page starts its dictations as the first page did: the same hotkey registered
// again, and a recording shown and blinking again.
TEST(PageEnd, TheReloadedPageRegistersItsHotkeyAndRecordsAgain) {
  ClockedApp f;
  f.add_main();
  ASSERT_TRUE(setup_app(f.app));
  ASSERT_TRUE(register_global_hotkey(f.app, *f.app.active_hotkey, "CommandOrControl+Shift+Space"));
  ASSERT_TRUE(murvo_set_tray_recording(f.app, *f.app.tray_blink, f.app.tray_blink, true));
  ASSERT_TRUE(murvo_set_recording_indicator_phase(f.app, f.app.indicator_phase, "recording"));

  f.fake.shell->end_page("main");

  EXPECT_EQ(register_global_hotkey(f.app, *f.app.active_hotkey, "CommandOrControl+Shift+Space"), Json(nullptr));
  EXPECT_EQ(f.app.active_hotkey->accelerator, "CommandOrControl+Shift+Space");
  ASSERT_EQ(murvo_set_recording_indicator_phase(f.app, f.app.indicator_phase, "recording"), Json(nullptr));
  EXPECT_TRUE(f.fake.shell->fake_window(INDICATOR_LABEL)->is_visible());
  EXPECT_TRUE(f.app.work.busy());
  ASSERT_EQ(murvo_set_tray_recording(f.app, *f.app.tray_blink, f.app.tray_blink, true), Json(nullptr));
  auto images = f.fake.tray->images.size();
  f.timers.advance(TRAY_BLINK_INTERVAL);
  EXPECT_EQ(f.fake.tray->images.size(), images + 1) << "the new recording blinks";
}

}  // namespace
}  // namespace murvo::testing
