// A tray host that is slow to answer on the session bus never holds the UI thread: the main
// window's close and a hotkey press are answered while the host still sits on what it was asked,
// and the close's choice is the host's answer once it has come.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/sni_watcher.h"
#include "support/wm_state.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kMainTitle = "Murvo — Voice Typing";

TEST(SlowTrayHost, CloseAndHotkeyAreAnsweredWhileTheHostHoldsItsReplies) {
  SniWatcher watcher(/*hold_property_reads=*/true);
  ASSERT_TRUE(watcher.owned());
  const std::string home = private_home("murvo-slow-bus");
  HarnessClient h(private_home_env(home));
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  // the page starts on a hotkey of ours; each of its integration reports asks the host once,
  // and the host holds those reads
  ASSERT_TRUE(h.restart_page_with_settings({{"hotkey", "Ctrl+Shift+K"}},
                                           {"get_desktop_integration_state", "register_global_hotkey"}))
      << h.stderr_text();
  ASSERT_TRUE(eventually([&] {
    auto slots = h.call("harness:hotkeys");
    return slots && slots->ok && slots->value["dictation"] == "Ctrl+Shift+K";
  })) << h.stderr_text();
  const auto reports = [&] {
    std::size_t n = 0;
    for (const auto& call : h.events_named("harness:page-call"))
      n += call.value("cmd", "") == "get_desktop_integration_state";
    return n;
  };
  ASSERT_TRUE(eventually([&] { return watcher.property_reads(false) >= reports(); }))
      << "a report never asked the host";
  const std::size_t reads = watcher.property_reads(false);

  XProbe x;
  std::optional<XWindowInfo> main;
  ASSERT_TRUE(eventually([&] { return (main = x.find_one(kMainTitle)) && main->mapped; })) << "main never mapped";
  const std::size_t from = h.event_count();
  x.request_close(main->id);
  xtest_keys({"Control_L", "Shift_L", "k"}, true);
  xtest_keys({"Control_L", "Shift_L", "k"}, false);
  ASSERT_TRUE(h.wait_event_from(from, "murvo:hotkey", "pressed", 30s)) << "the press was never heard";
  // no answer from the host yet: minimised, so the window stays reachable
  EXPECT_TRUE(eventually([&] { return wm_state(main->id) == 3; })) << "WM_STATE " << wm_state(main->id);
  // both were answered while the host still held its replies, and neither asked it anything
  EXPECT_GE(watcher.held(), 1u);
  EXPECT_EQ(watcher.property_reads(false), reads);

  // the host answers at last (a host is registered): from then on a close hides to the tray
  watcher.release();
  auto item = watcher.wait_item(h.pid());
  ASSERT_TRUE(item) << "no item registered; " << h.stderr_text();
  ASSERT_TRUE(click_menu(*item, "Open Murvo"));
  ASSERT_TRUE(eventually([&] { return wm_state(main->id) == 1; })) << "WM_STATE " << wm_state(main->id);
  x.request_close(main->id);
  EXPECT_TRUE(eventually([&] {
    auto now = x.find_one(kMainTitle);
    return now && !now->mapped && wm_state(main->id) != 3;
  })) << "WM_STATE "
      << wm_state(main->id);
  EXPECT_EQ(h.close_and_wait(), 0);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace murvo::testing
