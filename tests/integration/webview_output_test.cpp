// What leaves the web view for the desktop: the clipboard written by our page without a click,
// and downloads: an export of our page lands in the user's download folder under a name that
// replaces nothing; a link to anywhere else is never saved by us.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "fake-backend/fake_backend.h"
#include "linux/downloads.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/text_files.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::linux_backend::safe_file_name;
using platform::linux_backend::unused_path;

// Opens Settings, then its "Words" room, and answers whether the export button can be clicked.
constexpr const char* kOpenWordsRoom = R"JS(
const until = async (f) => { for (let i = 0; i < 200; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); } return null; };
const exportButton = () => document.querySelector('button[title="Download dictionary as text file"]');
if (!exportButton()) {
  const settings = await until(() => document.querySelector('button[title^="Settings"]'));
  if (!settings) return 'no settings button';
  settings.click();
  const row = await until(() => [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Words')));
  if (!row) return 'no Words room';
  row.click();
}
const button = await until(() => exportButton());
return button ? (button.disabled ? 'disabled' : 'enabled') : 'no export button';
)JS";

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

// A harness whose home, data and configuration are the test's own.
struct App {
  explicit App(const std::string& home_dir, std::map<std::string, std::string> extra = {})
      : home(home_dir), h([&] {
          extra.merge(private_home_env(home_dir));  // a variable the test sets itself stays
          return extra;
        }()) {}

  // Waits for our page to have loaded, then runs the body in it.
  std::optional<HarnessAnswer> eval(const std::string& body, std::chrono::milliseconds limit = 20s) {
    EXPECT_TRUE(h.wait_page_loaded());
    return h.call("harness:eval", {{"script", body}}, "main", limit);
  }

  // Stores the terms and loads the page again: the page reads its word lists once at start.
  void seed_dictionary(const OJson& terms) {
    auto stored = eval("localStorage.setItem('murvo:customDictionary', " + OJson(terms.dump()).dump() +
                       "); setTimeout(() => location.reload(), 0); return true;");
    ASSERT_TRUE(stored && stored->ok) << (stored ? stored->error : h.stderr_text());
    std::optional<HarnessAnswer> room;
    ASSERT_TRUE(eventually(
        [&] {
          room = eval(kOpenWordsRoom);
          return room && room->ok && room->value == "enabled";
        },
        30000))
        << (room ? room->value.dump() + room->error : h.stderr_text());
  }

  void click_export() {
    auto clicked = eval("document.querySelector('button[title=\"Download dictionary as text file\"]').click(); return true;");
    ASSERT_TRUE(clicked && clicked->ok) << (clicked ? clicked->error : h.stderr_text());
  }

  std::string home;
  HarnessClient h;
};

TEST(DownloadNames, OnePlainNameThatReplacesNothing) {
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"murvo-dictionary.txt", "murvo-dictionary.txt"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\nb\tc.txt", "abc.txt"},
      {"...", "download"},
      {"", "download"},
      {" notes .txt ", "notes .txt"},
      {"Wörter – 単語.txt", "Wörter – 単語.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;

  std::string long_name(300, 'x');
  std::string cut = safe_file_name(long_name + ".txt");
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with("x.txt"));
  std::string wide;
  for (int i = 0; i < 120; ++i) wide += "単";  // three bytes each: the cut keeps whole characters
  EXPECT_EQ(safe_file_name(wide).size(), 198u);

  fs::path dir = private_home("murvo-output-test");
  EXPECT_EQ(unused_path(dir, "list.txt"), dir / "list.txt");
  write_file(dir / "list.txt", "kept");
  write_file(dir / "list (1).txt", "kept");
  EXPECT_EQ(unused_path(dir, "list.txt"), dir / "list (2).txt");
  write_file(dir / "backup.tar.gz", "kept");
  EXPECT_EQ(unused_path(dir, "backup.tar.gz"), dir / "backup (1).tar.gz");
  write_file(dir / "README", "kept");
  EXPECT_EQ(unused_path(dir, "README"), dir / "README (1)");
  fs::create_symlink(dir / "nowhere", dir / "link.txt");  // a dangling link is taken too
  EXPECT_EQ(unused_path(dir, "link.txt"), dir / "link (1).txt");
  fs::remove_all(dir);
}

// After a click the page's writes are a gesture for a while; past it only the setting allows them.
TEST(WebViewClipboard, OurPageWritesTheClipboardWithoutAClick) {
  App app(private_home("murvo-output-test"));
  ASSERT_TRUE(app.h.wait_ready()) << app.h.stderr_text();
  auto written = app.eval(
      "await new Promise((r) => setTimeout(r, 1500));\n"
      "try { await navigator.clipboard.writeText('copied by the page 7'); return 'written'; }\n"
      "catch (e) { return e.name + ': ' + e.message; }");
  ASSERT_TRUE(written && written->ok) << (written ? written->error : app.h.stderr_text());
  EXPECT_EQ(written->value, "written");

  XClientProcess client("clipboard reader");
  client.send("read-clipboard");
  auto text = client.wait_for("clipboard", 10s);
  ASSERT_TRUE(text) << "the X clipboard holds no text";
  EXPECT_EQ(OJson::parse(*text), "copied by the page 7");
  EXPECT_EQ(app.h.close_and_wait(), 0);
}

// The dictionary's export, clicked in the real page, in the folders a desktop user has.
TEST(Downloads, TheDictionaryExportLandsInTheDownloadFolder) {
  struct Setup {
    const char* what;
    const char* user_dirs;    // $XDG_CONFIG_HOME/user-dirs.dirs, or none
    const char* env_folder;   // $XDG_DOWNLOAD_DIR below the home, or none
    const char* folder;       // where the file lands, below the home
  } setups[] = {
      {"no folder configured", nullptr, nullptr, "Downloads"},
      {"user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Ignored", "Fetched"},
      {"XDG_DOWNLOAD_DIR", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "Incoming", "Incoming"},
  };
  for (const auto& s : setups) {
    SCOPED_TRACE(s.what);
    std::string home = private_home("murvo-output-test");
    if (s.user_dirs) write_file(fs::path(home) / "config" / "user-dirs.dirs", s.user_dirs);
    std::map<std::string, std::string> env;
    if (s.env_folder) env["XDG_DOWNLOAD_DIR"] = home + "/" + s.env_folder;
    const fs::path folder = fs::path(home) / s.folder;
    // a file of that name is already there: it must stay as it is
    write_file(folder / "murvo-dictionary.txt", "the user's own file\n");

    App app(home, env);
    ASSERT_TRUE(app.h.wait_ready()) << app.h.stderr_text();
    app.seed_dictionary({"Kubernetes", "Ólafur Arnalds", "胡同"});
    app.click_export();
    const fs::path saved = folder / "murvo-dictionary (1).txt";
    ASSERT_TRUE(eventually([&] { return read_file(saved) == "Kubernetes\nÓlafur Arnalds\n胡同"; }, 20000))
        << "files in " << folder << ": " << names_in(folder).size() << "; log:\n" << app.h.stderr_text();
    EXPECT_EQ(read_file(folder / "murvo-dictionary.txt"), "the user's own file\n");

    app.click_export();
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "murvo-dictionary (2).txt"); }, 20000));
    EXPECT_TRUE(eventually([&] { return read_file(folder / "murvo-dictionary (2).txt") == read_file(saved); }, 20000));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"murvo-dictionary.txt", "murvo-dictionary (1).txt",
                                                        "murvo-dictionary (2).txt"}));
    auto where = app.eval("return location.href;");
    ASSERT_TRUE(where && where->ok);
    EXPECT_EQ(where->value, "murvo://localhost/index.html");  // the page itself never left
    EXPECT_EQ(app.h.close_and_wait(), 0);
    fs::remove_all(home);
  }
}

// A download link to another origin is a link to the web: it goes to the desktop's browser (here
// a recorder standing in for it), and nothing is fetched or saved by the app.
TEST(Downloads, ALinkToAnotherOriginIsNeverSaved) {
  FakeBackend other;
  std::string home = private_home("murvo-output-test");
  const fs::path opened = fs::path(home) / "opened.txt";
  const fs::path recorder = fs::path(home) / "browser.sh";
  write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  chmod(recorder.c_str(), 0755);
  write_file(fs::path(home) / "data" / "applications" / "murvo-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + recorder.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  write_file(fs::path(home) / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=murvo-test-browser.desktop\n"
             "x-scheme-handler/https=murvo-test-browser.desktop\n");

  App app(home);
  ASSERT_TRUE(app.h.wait_ready()) << app.h.stderr_text();
  const std::string url = other.url() + "/files/report.txt";
  auto clicked = app.eval("const a = document.createElement('a'); a.href = " + OJson(url).dump() +
                          "; a.download = 'report.txt'; document.body.appendChild(a); a.click(); a.remove(); return true;");
  ASSERT_TRUE(clicked && clicked->ok) << (clicked ? clicked->error : app.h.stderr_text());
  ASSERT_TRUE(eventually([&] { return read_file(opened) == url + "\n"; }, 20000))
      << "the link never reached the browser; log:\n" << app.h.stderr_text();

  EXPECT_TRUE(names_in(fs::path(home) / "Downloads").empty());
  EXPECT_TRUE(other.requests().empty()) << other.requests().dump();
  auto where = app.eval("return location.href;");
  ASSERT_TRUE(where && where->ok);
  EXPECT_EQ(where->value, "murvo://localhost/index.html");
  EXPECT_EQ(app.h.close_and_wait(), 0);
  fs::remove_all(home);
}

}  // namespace
}  // namespace murvo::testing
