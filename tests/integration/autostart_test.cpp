#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/harness_client.h"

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
  EXPECT_NE(text.str().find("Exec=\"" + build_path("murvo-harness") + "\"\n"), std::string::npos) << text.str();
  EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto refused = h.call("plugin:autostart|enable", OJson::object(), "preview");
  EXPECT_EQ(refused->error, "Command plugin:autostart|enable not allowed by ACL");
  ASSERT_TRUE(h.call("plugin:autostart|disable")->ok);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(h.call("plugin:autostart|disable")->ok);  // already off
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace murvo::testing
