// Every address our pages open reaches the desktop's browser, once: links with a target and a
// page's window.open alike, from the real page in the real application. The default browser is a
// recorder registered through the XDG associations of the test's own home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fake-backend/fake_backend.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/text_files.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "browser-links-session";

class BrowserLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // signed in, so the account room shows its dashboard button
    ASSERT_TRUE(store_session_token(kToken));
    home_ = private_home("murvo-browser-links");
    opened_ = fs::path(home_) / "opened.txt";
    const fs::path recorder = fs::path(home_) / "browser.sh";
    write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_.string() + "'\n");
    chmod(recorder.c_str(), 0755);
    write_file(fs::path(home_) / "data" / "applications" / "murvo-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + recorder.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
    write_file(fs::path(home_) / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=murvo-test-browser.desktop\n"
               "x-scheme-handler/https=murvo-test-browser.desktop\n"
               "x-scheme-handler/mailto=murvo-test-browser.desktop\n");

    harness_ = std::make_unique<HarnessClient>(private_home_env(home_));
    ASSERT_TRUE(harness_->wait_ready()) << harness_->stderr_text();
    // the page writes its own settings first; ours go over them and the page starts again
    OJson settings = {{"backendUrl", backend_.url()}};
    auto seeded = eval(seed_settings_script(settings, "setTimeout(() => location.reload(), 0);\n"));
    ASSERT_TRUE(seeded && seeded->ok) << (seeded ? seeded->error : harness_->stderr_text());
    backend_.reset();
    ASSERT_TRUE(eventually([&] { return requested("GET", "/api/auth/session"); }, 30000))
        << "not signed in against the fake backend; log:\n"
        << harness_->stderr_text();
  }
  void TearDown() override {
    harness_.reset();
    clear_session_token();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  std::optional<HarnessAnswer> eval(const std::string& body) { return harness_->eval_loaded(body, "main", 90s); }

  // Runs the settings helpers and then the steps in the main page; the steps' answer.
  OJson probe(const std::string& steps) {
    static const std::string lib =
        read_file(std::string(MURVO_SOURCE_DIR) + "/tests/integration/probes/settings_page.js");
    auto answer = eval(lib + "\n" + steps);
    EXPECT_TRUE(answer) << "the probe gave no answer; " << harness_->stderr_text();
    if (!answer) return nullptr;
    EXPECT_TRUE(answer->ok) << answer->error;
    return answer->value;
  }

  bool requested(const std::string& method, const std::string& path) {
    for (const auto& r : backend_.requests())
      if (r.value("method", "") == method && r.value("path", "") == path) return true;
    return false;
  }

  // Waits until the browser has been asked for `count` addresses in all; what it was asked.
  std::vector<std::string> wait_opened(std::size_t count) {
    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] { return (seen = lines_of(read_file(opened_))).size() >= count; }, 20000))
        << "the browser was asked for " << seen.size() << " of " << count << " addresses; log:\n"
        << harness_->stderr_text();
    return seen;
  }

  FakeBackend backend_;
  std::string home_;
  fs::path opened_;
  std::unique_ptr<HarnessClient> harness_;
};

TEST_F(BrowserLinks, EveryLinkOfOurPagesOpensInTheBrowserOnce) {
  // Each click comes at the start of a probe of its own, once what it clicks is shown: the engine
  // counts a probe as the user's gesture only for its first second, and a busy machine (or the
  // thread-sanitizer build) took longer than that to bring up the dialog or open a room (a user's
  // own click is always a gesture).
  const auto policy_link = R"(all("a").find((a) => visible(a) && text(a) === "Read full privacy policy"))";
  // the privacy dialog of a new profile links to the policy
  ASSERT_EQ(probe(std::string("await until(\"policy link\", () => ") + policy_link + "); return true;"), true);
  ASSERT_EQ(probe(std::string(policy_link) + ".click(); return true;"), true);
  EXPECT_EQ(wait_opened(1), std::vector<std::string>{"https://murvo.app/privacy"});

  ASSERT_EQ(probe(R"(await openRoom("About", "about"); return true;)"), true);
  ASSERT_EQ(probe(R"(
    all("a").find((a) => visible(a) && text(a) === "Changelog").click();
    return true;)"),
            true);
  EXPECT_EQ(wait_opened(2).back(), "https://murvo.app/changelog");
  ASSERT_EQ(probe(R"(
    all("a").find((a) => visible(a) && text(a) === "Privacy policy").click();
    return true;)"),
            true);
  EXPECT_EQ(wait_opened(3).back(), "https://murvo.app/privacy");

  // a button that calls window.open, in the account room of the signed-in user
  ASSERT_EQ(probe(R"(
    await openRoom("Account", "account");
    await until("dashboard button", () => button("Open web dashboard"));
    return true;)"),
            true);
  ASSERT_EQ(probe(R"(button("Open web dashboard").click(); return true;)"), true);
  EXPECT_EQ(wait_opened(4).back(), "https://murvo.app/dashboard");

  // a mail address opened by the page goes to the mail handler too
  ASSERT_EQ(probe("window.open('mailto:team@murvo.app', '_blank', 'noopener'); return true;"), true);
  EXPECT_EQ(wait_opened(5).back(), "mailto:team@murvo.app");

  // nothing above was opened twice, nor any view made: the page is where it was and alone
  EXPECT_EQ(
      lines_of(read_file(opened_)),
      (std::vector<std::string>{"https://murvo.app/privacy", "https://murvo.app/changelog", "https://murvo.app/privacy",
                                "https://murvo.app/dashboard", "mailto:team@murvo.app"}));
  EXPECT_EQ(probe("return location.href;"), "murvo://localhost/index.html");
}

TEST_F(BrowserLinks, AWindowOpenOfAnyOtherSchemeIsRefusedAndLoggedByItsSchemeOnly) {
  const auto refusals = [&] {
    std::size_t n = 0;
    const std::string& log = harness_->stderr_text();
    for (auto at = log.find("navigation refused: "); at != std::string::npos;
         at = log.find("navigation refused: ", at + 1))
      ++n;
    return n;
  };
  struct Case {
    const char* address;
    const char* scheme;
  } cases[] = {
      {"file:///etc/passwd", "file"},
      {"steam://run/secret-440", "steam"},
      {"data:text/html,<p>secret-data</p>", "data"},
      {"about:blank", "about"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto before = refusals();
    ASSERT_EQ(probe(std::string("return window.open(") + OJson(c.address).dump() + ") === null;"), true);
    ASSERT_TRUE(eventually([&] { return refusals() > before; }, 20000)) << "log:\n" << harness_->stderr_text();
    const std::string& log = harness_->stderr_text();
    EXPECT_NE(
        log.find(std::string("navigation refused: an address of scheme ") + c.scheme + ": leaves Murvo's own pages"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  }
  // a web address after them still opens, once: none of the refused ones went to the browser
  ASSERT_EQ(probe("window.open('https://murvo.app/changelog'); return true;"), true);
  EXPECT_EQ(wait_opened(1), std::vector<std::string>{"https://murvo.app/changelog"});
  EXPECT_EQ(probe("return location.href;"), "murvo://localhost/index.html");
}

}  // namespace
}  // namespace murvo::testing
