// The real application on a bare desktop: no window manager, no audio server and no tray host.
// Run by tests/suites/hardening-bare-desktop.sh (MURVO_NO_WM=1 MURVO_NO_AUDIO=1); skipped in the
// ordinary desktop of the integration suite.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/harness_client.h"
#include "unit/hardening_support.h"

namespace murvo::testing {
namespace {

using namespace murvo::hardening;

TEST(HardeningBareDesktop, EveryCallAnswersAndTheUsersFilesStay) {
  if (std::getenv("MURVO_NO_WM") == nullptr || std::getenv("MURVO_NO_AUDIO") == nullptr)
    GTEST_SKIP() << "needs the bare desktop of tests/suites/hardening-bare-desktop.sh";
  char tmpl[] = "/tmp/murvo-bare.XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  const fs::path app_data = home / "data" / "com.murvo.desktop";
  write_file(app_data / "speaker_memory.json", R"({"enabled":true,"entries":[]})");
  write_file(app_data / "meetings" / "epoch-1700000000" / "segments.json", "[]");
  const auto before = snapshot(app_data);
  {
    HarnessClient h({{"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CONFIG_HOME", (home / "config").string()}});
    ASSERT_TRUE(h.wait_ready()) << h.stderr_text();

    auto report = h.call("get_desktop_integration_state", {{"configuredHotkey", ""}});
    ASSERT_TRUE(report && report->ok);
    const auto& tray = report->value.at("tray");
    EXPECT_EQ(tray.at("available"), false);
    EXPECT_EQ(tray.at("status"), "unavailable");
    EXPECT_TRUE(tray.at("reason").get<std::string>().starts_with("No system tray host shows the icon")) << tray;

    // without a window manager the input focus stands in for the active window
    auto context = h.call("get_active_window_context");
    ASSERT_TRUE(context && context->ok) << (context ? context->error : "no answer");
    EXPECT_EQ(context->value.at("rawProcess"), "murvo-harness");

    // the meeting capture has no audio server to open its streams on; the two streams open
    // together, so either may be the first to say so
    auto start = h.call("start_meeting_capture", OJson::object(), "main", std::chrono::seconds(30));
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->ok);
    EXPECT_TRUE(start->error == "no default microphone available" ||
                start->error == "could not get default render device: Connection refused (pulse error 6)")
        << start->error;
    auto status = h.call("meeting_capture_status");
    ASSERT_TRUE(status && status->ok);
    EXPECT_EQ(status->value.at("state"), "error");
    EXPECT_EQ(status->value.at("errorReason"), start->error);
    auto stop = h.call("stop_meeting_capture");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->error, "Meeting capture is not running.");
    EXPECT_EQ(h.close_and_wait(), 0);
  }
  const auto after = snapshot(app_data);
  for (const auto& [name, entry] : before) EXPECT_EQ(after.at(name), entry) << name;
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace murvo::testing
