// Start at login after an in-place update: the running file has been replaced, so
// /proc/self/exe names ".../murvo (deleted)"; the entry must name the installed path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/harness_client.h"

namespace murvo::testing {
namespace {

namespace fs = std::filesystem;

TEST(AutostartAfterUpdate, EntryNamesTheInstalledPathNotTheReplacedFile) {
  char tmpl[] = "/tmp/murvo-autostart-update.XXXXXX";
  fs::path home = mkdtemp(tmpl);
  fs::path exe = home / "bin" / "murvo";
  fs::create_directories(exe.parent_path());
  fs::copy_file(build_path("murvo-harness"), exe);
  HarnessClient h({{"XDG_CONFIG_HOME", (home / "config").string()}, {"XDG_DATA_HOME", (home / "data").string()}}, {},
                  exe.string());
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();

  // what the install step does: a new file beside it, renamed over it
  fs::path fresh = exe.parent_path() / ".murvo.update";
  fs::copy_file(build_path("murvo-harness"), fresh);
  fs::rename(fresh, exe);
  auto pid = h.call("harness:pid");
  ASSERT_TRUE(pid && pid->ok);
  std::error_code ec;
  fs::path running = fs::read_symlink("/proc/" + std::to_string(pid->value.get<long>()) + "/exe", ec);
  ASSERT_TRUE(running.string().ends_with(" (deleted)")) << running;

  ASSERT_TRUE(h.call("plugin:autostart|enable")->ok);
  std::ifstream in(home / "config" / "autostart" / "com.murvo.desktop.desktop");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=\"" + exe.string() + "\"\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("deleted"), std::string::npos) << text.str();
  EXPECT_EQ(h.close_and_wait(), 0);
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace murvo::testing
