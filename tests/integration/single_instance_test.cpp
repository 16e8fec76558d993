// One running copy on a desktop: a second start of the executable shows the running copy's main
// window and ends, and the running copy keeps its window, tray icon and hotkey. A copy on another
// session bus is another desktop's and runs on its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/session_bus.h"
#include "support/sni_watcher.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kMainTitle = "Murvo — Voice Typing";

bool main_mapped(XProbe& x) {
  auto w = x.find_one(kMainTitle);
  return w && w->mapped;
}

TEST(OneRunningCopy, ASecondStartShowsTheRunningCopyAndEnds) {
  SniWatcher watcher;  // a tray host: the window can be hidden to the tray
  ASSERT_TRUE(watcher.owned());
  const std::string home = private_home("murvo-one-copy");
  HarnessClient first(private_home_env(home));
  ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
  ASSERT_TRUE(first.wait_page_hotkeys()) << first.stderr_text();
  EXPECT_TRUE(session_name_owned("com.murvo.desktop"));
  auto item = watcher.wait_item(first.pid());
  ASSERT_TRUE(item) << "no tray item; " << first.stderr_text();
  XProbe x;
  ASSERT_TRUE(eventually([&] { return main_mapped(x); })) << "main never mapped";
  ASSERT_TRUE(click_menu(*item, "Hide window"));
  ASSERT_TRUE(eventually([&] { return !main_mapped(x); })) << "main was not hidden";

  // the launcher clicked while Murvo sits in the tray
  HarnessClient second(private_home_env(home), {}, build_path("murvo"));
  auto code = second.wait_exit(60s);
  ASSERT_TRUE(code) << "the second start kept running; " << second.stderr_text();
  EXPECT_EQ(*code, 0) << second.stderr_text();
  EXPECT_TRUE(eventually([&] { return main_mapped(x); })) << "the running copy's window was not shown";
  auto windows = x.find(kMainTitle);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].pid, first.pid());

  // the running copy goes on as it was: its hotkey and its tray menu answer
  const std::size_t from = first.event_count();
  xtest_keys(kDefaultDictationKeys, true);
  xtest_keys(kDefaultDictationKeys, false);
  EXPECT_TRUE(first.wait_event_from(from, "murvo:hotkey", "pressed", 30s)) << "the hotkey went with the second start";
  ASSERT_TRUE(click_menu(*item, "Hide window"));
  EXPECT_TRUE(eventually([&] { return !main_mapped(x); }));

  // a copy on a session bus of its own is another desktop's: it starts beside this one
  const std::string other_home = private_home("murvo-other-bus");
  HarnessClient other(private_home_env(other_home), {"--", build_path("murvo-harness")}, "/usr/bin/dbus-run-session");
  ASSERT_TRUE(other.wait_ready()) << other.stderr_text();
  auto other_pid = other.call("harness:pid");
  ASSERT_TRUE(other_pid && other_pid->ok);
  EXPECT_NE(other_pid->value.get<long>(), first.pid());
  EXPECT_EQ(other.close_and_wait(), 0);

  EXPECT_EQ(first.close_and_wait(), 0);
  EXPECT_TRUE(eventually([] { return !session_name_owned("com.murvo.desktop"); }));
  std::filesystem::remove_all(home);
  std::filesystem::remove_all(other_home);
}

}  // namespace
}  // namespace murvo::testing
