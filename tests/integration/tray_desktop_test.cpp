// The tray, the two small windows and the session store on the real desktop back ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support/harness_client.h"
#include "support/sni_watcher.h"
#include "support/wm_state.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kMainTitle = "Murvo — Voice Typing";

std::string temp_home() {
  char tmpl[] = "/tmp/murvo-tray-test.XXXXXX";
  return mkdtemp(tmpl);
}

struct Running {
  std::string home = temp_home();
  HarnessClient h{{{"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"}}};
};

bool mapped(XProbe& x, const std::string& title) {
  auto w = x.find_one(title);
  return w && w->mapped;
}

// Output and exit code of a shell command.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {"", -1};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(TrayOnDesktop, MenuIsReadAndClickedOverDbus) {
  SniWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  Running r;
  HarnessClient& h = r.h;
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  auto item = watcher.wait_item(h.pid());
  ASSERT_TRUE(item) << "no item registered; " << h.stderr_text();

  auto layout = menu_layout(*item);
  ASSERT_TRUE(layout);
  std::vector<std::string> shown;
  for (const auto& e : *layout) shown.push_back(e.type == "separator" ? "---" : e.label);
  EXPECT_EQ(shown, (std::vector<std::string>{"Open Murvo", "Hide window", "Start Recording", "View History", "---",
                                             "Quit Murvo"}));
  EXPECT_EQ(item_property(*item, "Title"), "Murvo — Voice Typing");

  auto report = h.call("get_desktop_integration_state", {{"configuredHotkey", ""}});
  ASSERT_TRUE(report && report->ok);
  EXPECT_EQ(report->value["tray"]["available"], true);
  EXPECT_EQ(report->value["tray"]["status"], "active");

  // The tooltip text travels as the item's title; the images as PNG files in a private folder.
  auto tooltip = h.call("murvo_set_tray_tooltip", {{"text", "hello"}});
  ASSERT_TRUE(tooltip && tooltip->ok) << (tooltip ? tooltip->error : "no answer");
  EXPECT_EQ(item_property(*item, "Title"), "Murvo · last: hello");
  auto before = item_property(*item, "IconName");
  auto blink = h.call("murvo_set_tray_recording", {{"recording", true}});
  ASSERT_TRUE(blink && blink->ok) << (blink ? blink->error : "no answer");
  auto icon = item_property(*item, "IconName");
  ASSERT_TRUE(icon);
  EXPECT_NE(icon, before);
  EXPECT_TRUE(std::filesystem::is_regular_file(*icon)) << *icon;
  struct stat st {};
  ASSERT_EQ(stat(std::filesystem::path(*icon).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // and it blinks: the next tick shows another image
  EXPECT_TRUE(eventually([&] { return item_property(*item, "IconName") != icon; })) << "the icon never blinked";
  auto stop = h.call("murvo_set_tray_recording", {{"recording", false}});
  ASSERT_TRUE(stop && stop->ok);

  XProbe x;
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(eventually([&] { return mapped(x, kMainTitle); }));
  ASSERT_TRUE(click_menu(*item, "Hide window"));
  EXPECT_TRUE(eventually([&] { return !mapped(x, kMainTitle); }));
  ASSERT_TRUE(click_menu(*item, "Start Recording"));
  EXPECT_EQ(h.wait_event("murvo:tray-action"), OJson("start-recording"));
  EXPECT_TRUE(eventually([&] { return mapped(x, kMainTitle); }));

  ASSERT_TRUE(click_menu(*item, "Quit Murvo"));
  EXPECT_EQ(h.wait_exit(), 0);
}

TEST(TrayOnDesktop, WithoutATrayHostClosingMainMinimisesIt) {
  Running r;
  HarnessClient& h = r.h;
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  auto report = h.call("get_desktop_integration_state", {{"configuredHotkey", ""}});
  ASSERT_TRUE(report && report->ok);
  EXPECT_EQ(report->value["tray"]["available"], false);
  EXPECT_EQ(report->value["tray"]["status"], "unavailable");

  XProbe x;
  ASSERT_TRUE(eventually([&] { return mapped(x, kMainTitle); }));
  auto main = x.find_one(kMainTitle);
  x.request_close(main->id);
  // Minimised, not withdrawn: still reachable from the task list, and the process lives.
  EXPECT_TRUE(eventually([&] { return wm_state(main->id) == 3; })) << "WM_STATE " << wm_state(main->id);
  auto still = h.call("murvo_take_preview_text");
  ASSERT_TRUE(still && still->ok);
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST(WindowsOnDesktop, PreviewAndIndicatorMapWhereTheyBelong) {
  Running r;
  HarnessClient& h = r.h;
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  XProbe x;
  ASSERT_TRUE(x.ok());

  auto preview = h.call("murvo_show_preview_window", {{"text", "hello"}});
  ASSERT_TRUE(preview && preview->ok) << (preview ? preview->error : "no answer");
  ASSERT_TRUE(eventually([&] { return mapped(x, "Murvo preview"); }));
  auto shown = x.find_one("Murvo preview");
  EXPECT_EQ(std::make_pair(shown->width, shown->height), std::make_pair(480, 260));
  auto text = h.call("murvo_take_preview_text");
  ASSERT_TRUE(text && text->ok);
  EXPECT_EQ(text->value, "hello");

  // The user closes it; the next show builds it anew instead of reaching for the old one.
  x.request_close(shown->id);
  ASSERT_TRUE(eventually([&] { return x.find("Murvo preview").empty(); })) << "preview not destroyed";
  auto hide = h.call("murvo_hide_preview_window");
  ASSERT_TRUE(hide && hide->ok) << (hide ? hide->error : "no answer");
  auto again = h.call("murvo_show_preview_window", {{"text", "again"}});
  ASSERT_TRUE(again && again->ok) << (again ? again->error : "no answer");
  ASSERT_TRUE(eventually([&] { return mapped(x, "Murvo preview"); }));
  EXPECT_TRUE(h.events_named("murvo:preview-text").empty());

  // Created hidden at start-up: nothing of it is on the screen yet.
  EXPECT_FALSE(mapped(x, "Murvo recording"));
  auto active_before = x.active_window();
  auto done = h.call("murvo_set_recording_indicator_phase", {{"phase", "done"}});
  ASSERT_TRUE(done && done->ok) << (done ? done->error : "no answer");
  EXPECT_EQ(h.wait_event("murvo:indicator-phase"), OJson("done"));
  ASSERT_TRUE(eventually([&] { return mapped(x, "Murvo recording"); }));
  auto badge = x.find_one("Murvo recording");
  EXPECT_EQ(badge->y, 0);
  EXPECT_EQ(badge->x, screen_width() - 96 - 2);
  EXPECT_EQ(std::make_pair(badge->width, badge->height), std::make_pair(96, 64));
  EXPECT_NE(x.active_window(), badge->id);  // the badge never takes the focus
  EXPECT_EQ(x.active_window(), active_before);
  EXPECT_TRUE(eventually([&] { return !mapped(x, "Murvo recording"); }));  // auto-hidden after 0.72 s

  // Not closable: a close request (Alt+F4) leaves it in place, still found by the next phase.
  x.request_close(badge->id);
  auto recording = h.call("murvo_set_recording_indicator_phase", {{"phase", "recording"}});
  ASSERT_TRUE(recording && recording->ok) << (recording ? recording->error : "no answer");
  ASSERT_TRUE(eventually([&] { return mapped(x, "Murvo recording"); }));
  x.request_close(badge->id);
  auto processing = h.call("murvo_set_recording_indicator_phase", {{"phase", "processing"}});
  ASSERT_TRUE(processing && processing->ok);
  EXPECT_EQ(x.find_one("Murvo recording")->id, badge->id);
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST(SessionOnDesktop, TokenGoesToTheSecretService) {
  Running r;
  HarnessClient& h = r.h;
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  const std::string lookup = "secret-tool lookup service com.murvo.desktop account session 2>/dev/null";

  auto report = h.call("get_desktop_integration_state", {{"configuredHotkey", ""}});
  ASSERT_TRUE(report && report->ok);
  EXPECT_EQ(report->value["secureTokenStorage"]["available"], true);

  auto save = h.call("murvo_secure_session_save", {{"token", "  abc  "}});
  ASSERT_TRUE(save && save->ok) << (save ? save->error : "no answer");
  EXPECT_EQ(run(lookup).first, "abc");
  auto load = h.call("murvo_secure_session_load");
  ASSERT_TRUE(load && load->ok);
  EXPECT_EQ(load->value, "abc");

  auto blank = h.call("murvo_secure_session_save", {{"token", "   "}});
  ASSERT_TRUE(blank && blank->ok) << (blank ? blank->error : "no answer");
  EXPECT_EQ(run(lookup).first, "");
  auto empty = h.call("murvo_secure_session_load");
  ASSERT_TRUE(empty && empty->ok);
  EXPECT_EQ(empty->value, "");
  auto clear = h.call("murvo_secure_session_clear");
  ASSERT_TRUE(clear && clear->ok);
  EXPECT_EQ(h.close_and_wait(), 0);
  EXPECT_EQ(h.stderr_text().find("abc"), std::string::npos);
}

}  // namespace
}  // namespace murvo::testing
