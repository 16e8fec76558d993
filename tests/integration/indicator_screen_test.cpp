// What the recording indicator looks like on a screen without a compositor (the private desktop:
// Xvfb and openbox, as openbox, Xfce or i3 without one): read back from the screen itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/harness_client.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

constexpr std::uint32_t kBackdrop = 0x161A1D;  // the style's panel surface
constexpr std::uint32_t kBar = 0x307DA1;       // the recording bars' fill

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// Each channel of p lies between those of a and b.
bool between(std::uint32_t p, std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    int v = static_cast<int>((p >> shift) & 0xFF), lo = static_cast<int>((a >> shift) & 0xFF),
        hi = static_cast<int>((b >> shift) & 0xFF);
    if (lo > hi) std::swap(lo, hi);
    if (v < lo - tolerance || v > hi + tolerance) return false;
  }
  return true;
}

TEST(IndicatorOnScreen, WithoutACompositorItShowsTheStylesColoursNotABlackBox) {
  ASSERT_FALSE(XProbe().composited()) << "this desktop runs a compositor";
  const std::string home = private_home("murvo-indicator-screen");
  HarnessClient h(private_home_env(home));
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  auto shown = h.call("murvo_set_recording_indicator_phase", {{"phase", "recording"}});
  ASSERT_TRUE(shown && shown->ok) << (shown ? shown->error : h.stderr_text());

  XProbe x;
  std::optional<XWindowInfo> w;
  ASSERT_TRUE(eventually([&] { return (w = x.find_one("Murvo recording")) && w->mapped; }))
      << "the indicator never mapped";
  // the page has painted once its bars are on the screen
  std::vector<std::uint32_t> pixels;
  std::size_t bars = 0;
  ASSERT_TRUE(eventually([&] {
    w = x.find_one("Murvo recording");
    pixels = x.screen_pixels(w->x, w->y, w->width, w->height);
    bars = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return near(p, kBar, 8); });
    return bars > 0;
  })) << "no bar on the screen";

  std::size_t ground =
      std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return near(p, kBackdrop, 2); });
  std::size_t black = std::count(pixels.begin(), pixels.end(), 0u);
  EXPECT_GT(ground, pixels.size() / 2) << "of " << pixels.size() << " pixels " << ground << " are the backdrop, "
                                       << black << " black; the corner shows " << std::hex << pixels.front();
  EXPECT_EQ(black, 0u);
  // every other pixel is a bar's edge: a blend of the bar over the backdrop
  std::size_t foreign =
      std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return !between(p, kBackdrop, kBar, 3); });
  EXPECT_EQ(foreign, 0u);
  EXPECT_EQ(h.close_and_wait(), 0);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace murvo::testing
