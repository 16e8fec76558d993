// Faults of the machine under the real application (harness, real back ends):
// the keyring absent or locked, the data and config folders read-only, the disk
// full. Each call gives its error text and the files that were there stay as
// they were. The folders are made read-only or full inside a private mount
// namespace of the harness (unshare -m), so nothing outside the test is
// touched; where that is not allowed the tests skip.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/harness_client.h"
#include "unit/hardening_support.h"

namespace murvo::testing {
namespace {

using namespace murvo::hardening;

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/murvo-faults.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path &path() const { return path_; }
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (path_ / "data").string()},
            {"XDG_CONFIG_HOME", (path_ / "config").string()},
            {"XDG_CACHE_HOME", (path_ / "cache").string()}};
  }
  fs::path app_data() const { return path_ / "data" / "com.murvo.desktop"; }

 private:
  fs::path path_;
};

// What a user of some days has on disk: the files a fault must leave alone.
void lay_out_user_files(const TempHome &home) {
  write_file(home.app_data() / "updater.log", "[1700000000] [0.5.1-beta] auto-update: earlier line\n");
  write_file(home.app_data() / "speaker_memory.json", R"({"enabled":true,"entries":[{"name":"Dana"}]})");
  write_file(home.app_data() / "style_corpus_status.json",
             R"({"indexed_messages":3,"last_synced_at":null,"provider":null,"connected_account":null})");
  write_file(home.app_data() / "meetings" / "epoch-1700000000" / "segments.json", "[]");
  write_file(home.path() / "config" / "autostart" / "keep.desktop", "[Desktop Entry]\n");
}

// The user's files are as they were; the updater log may only have grown at its
// end, and the web view may have made its own folder.
void expect_user_files_unchanged(const Snapshot &before, const Snapshot &after) {
  for (const auto &[name, entry] : before) {
    SCOPED_TRACE(name);
    auto it = after.find(name);
    ASSERT_NE(it, after.end()) << "removed";
    if (name.ends_with("updater.log")) {
      EXPECT_TRUE(it->second.first.starts_with(entry.first)) << it->second.first;
    } else {
      EXPECT_EQ(it->second, entry);
    }
  }
  for (const auto &[name, entry] : after) {
    if (!before.contains(name) && !name.ends_with("updater.log")) {
      EXPECT_TRUE(name.starts_with("com.murvo.desktop/webview")) << "new file " << name;
    }
  }
}

std::string shell_quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool mount_namespaces_work() {
  return std::system(
             "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' "
             ">/dev/null 2>&1") == 0;
}

// A session bus of our own: no service files, so nothing is started on demand.
// With a keyring, gnome-keyring runs on it with a fresh login collection,
// unlocked by a throwaway password.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path &dir, bool with_keyring) : dir_(dir) {
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    write_file(dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
               "Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/"
               "busconfig.dtd\">\n<busconfig><type>session</type>"
               "<listen>unix:dir=" +
                   (dir_ / "run").string() +
                   "</listen><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
                   "eavesdrop=\"true\"/><allow own=\"*\"/>"
                   "</policy></busconfig>\n");
    std::string out =
        run("dbus-daemon --config-file=" + (dir_ / "bus.conf").string() + " --print-address=1 --print-pid=1 --fork");
    auto nl = out.find('\n');
    address_ = out.substr(0, nl);
    bus_pid_ = std::atoi(out.substr(nl + 1).c_str());
    if (with_keyring) {
      out = run(env_prefix() +
                "sh -c 'printf pw | gnome-keyring-daemon "
                "--foreground --unlock --components=secrets"
                " >/dev/null 2>&1 & echo $!'");
      keyring_pid_ = std::atoi(out.c_str());
      // ready once it owns its name on the bus
      bool owned = false;
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!owned && std::chrono::steady_clock::now() < end) {
        owned = run(env_prefix() +
                    "gdbus call --session --dest org.freedesktop.DBus "
                    "--object-path /org/freedesktop/DBus"
                    " --method org.freedesktop.DBus.NameHasOwner "
                    "org.freedesktop.secrets 2>/dev/null")
                    .find("true") != std::string::npos;
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!owned) keyring_pid_ = -1;
    }
  }
  ~PrivateBus() {
    for (int pid : {keyring_pid_, bus_pid_})
      if (pid > 0) ::kill(pid, SIGTERM);
    if (keyring_pid_ > 0) ::waitpid(keyring_pid_, nullptr, 0);
  }
  const std::string &address() const { return address_; }
  bool has_keyring() const { return keyring_pid_ > 0; }
  // Locks the login collection, as the desktop does on a screen lock.
  bool lock() {
    return std::system((env_prefix() + "gdbus call --session --dest org.freedesktop.secrets "
                                       "--object-path /org/freedesktop/secrets"
                                       " --method org.freedesktop.Secret.Service.Lock "
                                       "\"['/org/freedesktop/secrets/collection/login']\""
                                       " >/dev/null 2>&1")
                           .c_str()) == 0;
  }
  std::map<std::string, std::string> env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"HOME", dir_.string()}};
  }
  // The Secret Service's own answer to a search for the session entry:
  // (unlocked, locked) paths.
  std::string search_session() const {
    return run(env_prefix() +
               "gdbus call --session --dest org.freedesktop.secrets --object-path "
               "/org/freedesktop/secrets"
               " --method org.freedesktop.Secret.Service.SearchItems"
               " \"{'service': 'com.murvo.desktop', 'account': 'session'}\" 2>&1");
  }

 private:
  std::string env_prefix() const {
    return "DBUS_SESSION_BUS_ADDRESS=" + shell_quote(address_) + " HOME=" + shell_quote(dir_.string()) +
           " XDG_DATA_HOME=" + shell_quote((dir_ / "share").string()) + " ";
  }
  static std::string run(const std::string &command) {
    std::string text;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return text;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
    return text;
  }
  fs::path dir_;
  std::string address_;
  int bus_pid_ = -1;
  int keyring_pid_ = -1;
};

struct Expect {
  std::string cmd;
  OJson args;
  std::string error;  // empty: the call succeeds; a text ending in "*": its beginning
};

void check_calls(HarnessClient &h, const std::vector<Expect> &calls) {
  for (const auto &c : calls) {
    SCOPED_TRACE(c.cmd);
    auto answer = h.call(c.cmd, c.args);
    ASSERT_TRUE(answer) << "no answer";
    if (c.error.empty()) {
      EXPECT_TRUE(answer->ok) << answer->error;
    } else if (c.error.ends_with('*')) {
      EXPECT_FALSE(answer->ok);
      EXPECT_TRUE(answer->error.starts_with(c.error.substr(0, c.error.size() - 1))) << answer->error;
    } else {
      EXPECT_FALSE(answer->ok);
      EXPECT_EQ(answer->error, c.error);
    }
  }
}

std::map<std::string, std::string> merged(std::map<std::string, std::string> a,
                                          const std::map<std::string, std::string> &b) {
  for (const auto &[k, v] : b) a[k] = v;
  return a;
}

TEST(HardeningKeyringFaults, AbsentSecretServiceOrNoBusAtAll) {
  TempHome home;
  lay_out_user_files(home);
  PrivateBus bare(home.path() / "bus", false);
  ASSERT_FALSE(bare.address().empty());
  const auto before = snapshot(home.path() / "data");
  struct Variant {
    const char *name;
    std::string bus;
    std::string save, load, clear;
  };
  // Without a bus the service cannot even be opened; with a bus and no service
  // each step fails.
  const std::string no_service = "The name org.freedesktop.secrets was not provided by any .service files";
  const std::string no_bus =
      "could not open keychain entry: Could not "
      "connect: No such file or directory";
  const Variant variants[] = {
      {"no Secret Service on the bus", bare.address(), "could not store session in keychain: " + no_service,
       "could not read session from keychain: " + no_service, "could not clear session from keychain: " + no_service},
      {"no session bus", "unix:path=" + (home.path() / "no-bus").string(), no_bus, no_bus, no_bus},
  };
  for (const auto &v : variants) {
    SCOPED_TRACE(v.name);
    HarnessClient h(merged(home.env(), {{"DBUS_SESSION_BUS_ADDRESS", v.bus}}));
    ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
    check_calls(h, {
                       {"murvo_secure_session_save", {{"token", "tok"}}, v.save},
                       {"murvo_secure_session_load", OJson::object(), v.load},
                       {"murvo_secure_session_clear", OJson::object(), v.clear},
                   });
    EXPECT_EQ(h.close_and_wait(), 0);
    expect_user_files_unchanged(before, snapshot(home.path() / "data"));
  }
}

TEST(HardeningKeyringFaults, LockedKeyring) {
  TempHome home;
  PrivateBus bus(home.path() / "bus", true);
  if (!bus.has_keyring()) GTEST_SKIP() << "gnome-keyring did not start on a private bus";
  HarnessClient h(merged(home.env(), bus.env()));
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  check_calls(h, {{"murvo_secure_session_save", {{"token", "stored before the lock"}}, ""}});
  const auto keyring_files = snapshot(home.path() / "bus" / "share" / "keyrings");
  ASSERT_TRUE(bus.lock());
  check_calls(h, {
                     {"murvo_secure_session_save",
                      {{"token", "new"}},
                      "could not store session in keychain: Cannot create an "
                      "item in a locked collection"},
                     {"murvo_secure_session_load", OJson::object(),
                      "could not read session from keychain: the keyring "
                      "holding the session is locked"},
                     {"murvo_secure_session_clear", OJson::object(),
                      "could not clear session from keychain: the keyring "
                      "holding the session is locked"},
                 });
  // the token is still there, locked
  EXPECT_NE(bus.search_session().find("collection/login/"), std::string::npos) << bus.search_session();
  EXPECT_EQ(h.close_and_wait(), 0);
  EXPECT_EQ(snapshot(home.path() / "bus" / "share" / "keyrings"), keyring_files);
}

// The harness in a mount namespace of its own where `setup` (sh, "$D" = data home, "$C" = config
// home) has run first. With `keep`, the harness runs as a child and the data home is copied to
// `keep` when it ends (a tmpfs goes with the namespace).
HarnessClient confined_harness(const TempHome &home, const std::string &setup, const fs::path &keep = {}) {
  std::string script = "D=$1; C=$2; K=$3; shift 3; " + setup + " || exit 97; ";
  script += keep.empty() ? "exec \"$@\"" : "\"$@\"; rc=$?; cp -a \"$D\"/. \"$K\"/; exit $rc";
  return HarnessClient(home.env(),
                       {"-m", "sh", "-c", script, "sh", (home.path() / "data").string(),
                        (home.path() / "config").string(), keep.string(), build_path("murvo-harness")},
                       "/usr/bin/unshare");
}

// A backup code of the laid-out library, made by the app itself.
constexpr std::string_view kPassphrase = "faults-passphrase";
std::string backup_code(const TempHome &home) {
  HarnessClient h(home.env());
  if (!h.wait_ready()) return {};
  auto answer = h.call("speaker_memory_export", {{"passphrase", kPassphrase}});
  h.close_and_wait();
  return answer && answer->ok ? answer->value.at("bytesBase64").get<std::string>() : std::string();
}

TEST(HardeningFolderFaults, ReadOnlyDataAndConfigFolders) {
  if (!mount_namespaces_work()) GTEST_SKIP() << "no mount namespaces here";
  TempHome home;
  lay_out_user_files(home);
  const std::string code = backup_code(home);
  ASSERT_FALSE(code.empty());
  const auto data_before = snapshot(home.path() / "data");
  const auto config_before = snapshot(home.path() / "config");
  HarnessClient h = confined_harness(home,
                                     "mount --bind \"$D\" \"$D\" && mount -o remount,bind,ro \"$D\" && "
                                     "mount --bind \"$C\" \"$C\" && mount -o remount,bind,ro \"$C\"");
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  const std::string ro = "Read-only file system (os error 30)";
  check_calls(h, {
                     {"murvo_check_for_update", OJson::object(), ""},
                     {"plugin:autostart|enable", OJson::object(), ro},
                     {"speaker_memory_import",
                      {{"blobBase64", code}, {"passphrase", kPassphrase}},
                      "could not write speaker memory: " + ro},
                     {"style_corpus_forget", OJson::object(), "style-corpus forget failed: " + ro},
                     {"style_corpus_status", OJson::object(), ""},
                     {"start_meeting_capture", OJson::object(), "could not create meeting dir: " + ro},
                     {"list_meetings", OJson::object(), ""},
                 });
  EXPECT_EQ(h.close_and_wait(), 0);
  EXPECT_EQ(snapshot(home.path() / "data"), data_before);
  EXPECT_EQ(snapshot(home.path() / "config"), config_before);
}

// A full disk under the data folder: the library is replaced atomically, so the old one stays
// whole and no temporary file is left behind.
TEST(HardeningFolderFaults, FullDiskUnderTheDataFolder) {
  if (!mount_namespaces_work()) GTEST_SKIP() << "no mount namespaces here";
  TempHome home;
  lay_out_user_files(home);
  const std::string code = backup_code(home);
  ASSERT_FALSE(code.empty());
  const auto before = snapshot(home.path() / "data");
  const fs::path kept = home.path() / "kept";
  fs::create_directories(kept);
  fs::rename(home.path() / "data", home.path() / "seed");
  fs::create_directories(home.path() / "data");
  {
    HarnessClient h = confined_harness(home,
                                       "mount -t tmpfs -o size=4m tmpfs \"$D\" && cp -a \"$D\"/../seed/. \"$D\"/ && "
                                       "{ cat /dev/zero > \"$D\"/.fill 2>/dev/null; true; }",
                                       kept);
    ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
    const std::string full = "No space left on device (os error 28)";
    check_calls(h, {
                       {"speaker_memory_import",
                        {{"blobBase64", code}, {"passphrase", kPassphrase}},
                        "could not write speaker memory: " + full},
                       {"style_corpus_status", OJson::object(), ""},
                   });
    // The capture writes through a buffer and, as designed, drops write failures silently: the
    // meeting starts and stops, and what never reached the disk is simply not in the file.
    check_calls(h, {{"start_meeting_capture", OJson::object(), ""}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    check_calls(h, {{"stop_meeting_capture", OJson::object(), ""}});
    EXPECT_EQ(h.close_and_wait(), 0);
  }
  fs::remove(kept / ".fill");
  auto after = snapshot(kept);
  for (auto it = after.begin(); it != after.end();) {
    // the new meeting's own files: whatever fitted
    if (it->first.find("/meetings/epoch-") != std::string::npos && !before.contains(it->first)) {
      EXPECT_LE(it->second.first.size(), 44u + 8192u) << it->first;
      it = after.erase(it);
    } else {
      ++it;
    }
  }
  expect_user_files_unchanged(before, after);
  for (const auto &[name, entry] : snapshot(kept))
    EXPECT_EQ(name.find(".speaker_memory.json."), std::string::npos) << "left behind: " << name;
}

}  // namespace
}  // namespace murvo::testing
