#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/hooks.h"
#include "tray/tray.h"
#include "tray_windows_fixture.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;
using Image = std::vector<std::uint8_t>;

Image idle() { return Image(TRAY_ICON_IDLE_RGBA.begin(), TRAY_ICON_IDLE_RGBA.end()); }
Image rec() { return Image(TRAY_ICON_RECORDING_RGBA.begin(), TRAY_ICON_RECORDING_RGBA.end()); }

class TrayBlink : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(setup_tray(f.app)); }
  CommandResult set_recording(bool on) {
    return murvo_set_tray_recording(f.app, *f.app.tray_blink, f.app.tray_blink, on);
  }
  const Image& shown() { return f.fake.tray->image; }
  ClockedApp f;
};

TEST_F(TrayBlink, AlternatesEvery600msAndAStopWinsAtOnce) {
  ASSERT_EQ(set_recording(true), Json(nullptr));
  struct Step {
    std::chrono::milliseconds at;
    bool recording_image;
    std::size_t changes;
  };
  constexpr Step kSteps[] = {
      {0ms, true, 1}, {599ms, true, 1}, {600ms, false, 2}, {1199ms, false, 2}, {1200ms, true, 3}};
  for (const auto& s : kSteps) {
    f.timers.advance_to(s.at);
    EXPECT_EQ(shown(), s.recording_image ? rec() : idle()) << "at " << s.at.count() << " ms";
    EXPECT_EQ(f.fake.tray->images.size(), s.changes) << "at " << s.at.count() << " ms";
  }
  f.timers.advance_to(1300ms);
  ASSERT_EQ(set_recording(false), Json(nullptr));
  EXPECT_EQ(shown(), idle());
  auto changes = f.fake.tray->images.size();
  f.timers.advance_to(60s);
  EXPECT_EQ(f.fake.tray->images.size(), changes);
  EXPECT_EQ(f.timers.pending(), 0u);
}

TEST_F(TrayBlink, TickQueuedBeforeAStopAndRunAfterItChangesNothing) {
  f.fake.shell->run_inline = false;  // UI jobs wait for run_pending()
  ASSERT_EQ(set_recording(true), Json(nullptr));
  f.timers.advance_to(600ms);  // the tick's UI job is queued, not yet run
  ASSERT_EQ(f.fake.shell->jobs.size(), 1u);
  ASSERT_EQ(set_recording(false), Json(nullptr));
  f.fake.shell->run_pending();
  EXPECT_EQ(f.fake.tray->images, (std::vector<Image>{rec(), idle()}));
  EXPECT_EQ(f.timers.pending(), 0u);
}

TEST_F(TrayBlink, TwoStartsLeaveExactlyOneTaskBlinking) {
  ASSERT_EQ(set_recording(true), Json(nullptr));
  f.timers.advance_to(300ms);
  ASSERT_EQ(set_recording(true), Json(nullptr));  // new task due at 900 ms
  f.timers.advance_to(899ms);
  EXPECT_EQ(f.fake.tray->images.size(), 2u);  // the older task ended at 600 ms without a change
  f.timers.advance_to(900ms);
  EXPECT_EQ(f.fake.tray->images.size(), 3u);
  EXPECT_EQ(shown(), idle());
  EXPECT_EQ(f.timers.pending(), 1u);
}

TEST_F(TrayBlink, StopBeforeAnyRecordingReplacesTheWindowIcon) {
  EXPECT_EQ(shown(), test_window_icon());
  ASSERT_EQ(set_recording(false), Json(nullptr));
  EXPECT_EQ(shown(), idle());
  EXPECT_EQ(f.timers.pending(), 0u);
}

TEST_F(TrayBlink, ImageFailureReportsAndStartsNoTask) {
  f.fake.tray->image_error = "icon rejected";
  EXPECT_EQ(set_recording(true), std::unexpected(std::string("could not update tray icon: icon rejected")));
  EXPECT_EQ(set_recording(false), std::unexpected(std::string("could not update tray icon: icon rejected")));
  EXPECT_EQ(f.timers.pending(), 0u);
}

TEST_F(TrayBlink, FailingTickEndsTheTaskSilently) {
  ASSERT_EQ(set_recording(true), Json(nullptr));
  f.fake.tray->image_error = "gone";
  f.timers.advance_to(600ms);
  EXPECT_EQ(f.timers.pending(), 0u);
  EXPECT_EQ(shown(), rec());
}

TEST(TrayBlinkWithoutIcon, FailsButStillStopsARunningTask) {
  ClockedApp f;
  ASSERT_TRUE(setup_tray(f.app));
  ASSERT_EQ(murvo_set_tray_recording(f.app, *f.app.tray_blink, f.app.tray_blink, true), Json(nullptr));
  f.fake.tray->created = false;  // as if the icon were gone
  EXPECT_EQ(murvo_set_tray_recording(f.app, *f.app.tray_blink, f.app.tray_blink, true),
            std::unexpected(std::string("tray icon not initialised")));
  EXPECT_EQ(f.app.tray_blink->generation, 2u);
  EXPECT_TRUE(f.app.tray_blink->recording);
  f.timers.advance_to(5s);
  EXPECT_EQ(f.fake.tray->images.size(), 1u);
}

TEST(TrayImages, AreTheMarkWithItsTwoColoursExchanged) {
  auto pixel = [](const TrayImage& img, int x, int y) {
    auto i = static_cast<std::size_t>((y * 32 + x) * 4);
    return std::array<int, 4>{img[i], img[i + 1], img[i + 2], img[i + 3]};
  };
  constexpr std::array<int, 4> kLight{0xf5, 0xf7, 0xf9, 255}, kBlue{0x7d, 0xd3, 0xfc, 255},
      kDark{0x0f, 0x12, 0x14, 255}, kClear{0, 0, 0, 0};
  struct Probe {
    int x, y;
    std::array<int, 4> idle, recording;
  };
  const Probe probes[] = {
      {0, 0, kClear, kClear},   // rounded corner
      {16, 2, kDark, kDark},    // background
      {15, 9, kBlue, kLight},   // centre bar
      {12, 12, kLight, kBlue},  // outer bar
      {9, 10, kLight, kBlue},   // left bracket
      {22, 10, kLight, kBlue},  // right bracket
  };
  for (const auto& p : probes) {
    EXPECT_EQ(pixel(TRAY_ICON_IDLE_RGBA, p.x, p.y), p.idle) << p.x << "," << p.y;
    EXPECT_EQ(pixel(TRAY_ICON_RECORDING_RGBA, p.x, p.y), p.recording) << p.x << "," << p.y;
  }
}

}  // namespace
}  // namespace murvo::testing
