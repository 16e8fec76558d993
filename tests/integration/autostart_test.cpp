/*
 * Checks start at login from two sides. One test sends the autostart commands to the harness
 * process and looks at the entry file they leave behind; the other calls the Linux back end inside
 * the test process and lets the desktop's own launcher run what was written. Both point
 * XDG_CONFIG_HOME at a fresh temporary folder, so the entry of the user running the tests is
 * neither read nor changed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "linux/factories.h"
#include "support/env_var.h"
#include "support/harness_client.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

TEST(Autostart, EnableWritesAnXdgEntryAndDisableRemovesIt) {
  char tmpl[] = "/tmp/murvo-autostart.XXXXXX";
  std::string home = mkdtemp(tmpl);
  std::string entry = home + "/config/autostart/com.murvo.desktop.desktop";
  HarnessClient h({{"XDG_CONFIG_HOME", home + "/config"}, {"XDG_DATA_HOME", home + "/data"}});
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  EXPECT_EQ(h.call("plugin:autostart|is_enabled")->value, false);
  ASSERT_TRUE(h.call("plugin:autostart|enable")->ok);
  EXPECT_EQ(h.call("plugin:autostart|is_enabled")->value, true);
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  // The closing quote directly before the newline also proves that no argument follows the path.
  EXPECT_NE(text.str().find("Exec=\"" + build_path("murvo-harness") + "\"\n"), std::string::npos) << text.str();
  // The comparison is exact, mode 0600: a single group, other or execute bit fails it.
  EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The command that has just succeeded is refused when the call names the preview window, so the
  // permission depends on the window.
  auto refused = h.call("plugin:autostart|enable", OJson::object(), "preview");
  EXPECT_EQ(refused->error, "Command plugin:autostart|enable not allowed by ACL");
  ASSERT_TRUE(h.call("plugin:autostart|disable")->ok);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(h.call("plugin:autostart|disable")->ok);  // already off
  EXPECT_EQ(h.close_and_wait(), 0);
}

// The entry's Exec line follows the desktop-entry escaping (the quoting of an argument, then the
// escapes of a string value), and the desktop's own parser (gio launch, as a session starts it)
// reads it back into the very path that was written.
TEST(Autostart, TheEntryStartsTheExecutableWhateverItsPathHolds) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/murvo-autostart-exec.XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  // The back end runs in this process, so the variable has to be set here, before the back end is
  // made.
  EnvVar config("XDG_CONFIG_HOME", (home / "config").string());
  const fs::path entry = home / "config" / "autostart" / "com.murvo.desktop.desktop";
  auto autostart = platform::linux_backend::make_xdg_autostart();
  // Two layers add up. For a quote in the folder name, quoting puts one backslash before it and
  // the string escape doubles that, giving two. A single backslash becomes two and then four. A
  // tab needs only the second layer and is written as backslash and t.
  struct Case {
    const char* folder;
    const char* written;  // the folder as it stands in the Exec line
    bool launched;        // false: GLib looks for the program before it turns %% into %, and misses it
  } cases[] = {
      {"with blank", "with blank", true},
      {"quote\"d", "quote\\\\\"d", true},
      {"back\\slash", "back\\\\\\\\slash", true},
      {"dollar$HOME", "dollar\\\\$HOME", true},
      {"tick`id`", "tick\\\\`id\\\\`", true},
      {"tab\there", "tab\\there", true},
      {"a b\"c\\d$e`f", "a b\\\\\"c\\\\\\\\d\\\\$e\\\\`f", true},
      {"percent%u%%", "percent%%u%%%%", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path dir = home / c.folder;
    const fs::path exe = dir / "murvo";
    // A numbered file for each case keeps a script started by an earlier case from satisfying a
    // later one.
    const fs::path ran = home / ("ran-" + std::to_string(++n));
    fs::create_directories(dir);
    // The script records the path it was started by, without a newline, so the text can be
    // compared with the path as it is.
    std::ofstream(exe) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << ran.string() << "'\n";
    chmod(exe.c_str(), 0755);
    ASSERT_TRUE(autostart->enable(exe.string()));
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    // The leading newline ties the match to the start of a line, so a key that merely ends in Exec
    // does not count.
    EXPECT_NE(text.str().find("\nExec=\"" + home.string() + "/" + c.written + "/murvo\"\n"), std::string::npos)
        << text.str();
    if (!c.launched) continue;
    const std::string command = "gio launch '" + entry.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "gio could not read the entry:\n" << text.str();
    std::string started;
    // The launcher may return before the script has run, and the shell creates the file empty
    // before printf fills it, so the wait is for the full path and not for the file.
    EXPECT_TRUE(eventually(
        [&] {
          std::ifstream out(ran);
          std::stringstream ss;
          ss << out.rdbuf();
          return (started = ss.str()) == exe.string();
        },
        20000))
        << "started: " << started;
  }
  ASSERT_TRUE(autostart->disable());
  fs::remove_all(home);
}

}  // namespace
}  // namespace murvo::testing
