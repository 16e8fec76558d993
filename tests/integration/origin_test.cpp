/*
 * Feeds tables of literal addresses to the checks declared in linux/origin.h and compares the
 * answers, so no window, page or server takes part. The first two tables ask whether an address
 * counts as the application's own, as a page or as a download. The third asks what becomes of an
 * address that a page wants to open, given whether that page is ours.
 */
#include <gtest/gtest.h>

#include "linux/origin.h"

namespace platform::linux_backend {
namespace {

TEST(AppOrigin, OnlyOurSchemeAndHostAreOurs) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"murvo://localhost/index.html", true},
      {"murvo://localhost/index.html?view=preview", true},
      {"murvo://localhost/", true},
      {"murvo://localhost", false},
      {"murvo://localhost.evil.example/", false},
      {"murvo://localhost:8080/", false},
      {"murvo://evil/", false},
      {"murvox://localhost/", false},
      {"http://localhost/", false},
      {"https://127.0.0.1/murvo://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_page(c.uri, "murvo"), c.ours) << c.uri;
}

TEST(AppOrigin, DownloadsComeOnlyFromOurAssetsAndOurPagesBlobs) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"blob:murvo://localhost/463654bf-b309-4456-8fac-877709c6070e", true},
      {"murvo://localhost/assets/file.txt", true},
      {"blob:murvo://evil/463654bf", false},
      {"blob:https://example.com/463654bf", false},
      {"blob:null/463654bf", false},
      {"https://example.com/file.txt", false},
      {"http://127.0.0.1:8080/file.txt", false},
      {"data:text/plain,hello", false},
      {"file:///etc/passwd", false},
      {"blob:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_download(c.uri, "murvo"), c.ours) << c.uri;
}

// Links, navigations and window.open alike: the web and mail leave for the desktop's handlers,
// other schemes are refused, and a page that is not ours opens nothing at all.
TEST(AppOrigin, OnlyOurPagesOpenAddressesAndOnlyWebAndMailOnes) {
  using enum LeaveAction;
  struct Case {
    bool ours;
    const char* uri;
    LeaveAction action;
    // Empty when no scheme can be read; "a b:c" has a colon, but a blank stands before it.
    const char* scheme;
  } cases[] = {
      {true, "https://murvo.app/dashboard", open_in_browser, "https"},
      {true, "http://127.0.0.1:8080/x", open_in_browser, "http"},
      {true, "mailto:team@murvo.app", open_in_browser, "mailto"},
      {true, "file:///etc/passwd", refuse, "file"},
      {true, "javascript:alert(1)", refuse, "javascript"},
      {true, "steam://run/440", refuse, "steam"},
      {true, "about:blank", refuse, "about"},
      {true, "httpsx://murvo.app/", refuse, "httpsx"},
      {true, "", refuse, ""},
      {true, "no-scheme-at-all", refuse, ""},
      {true, "a b:c", refuse, ""},
      {false, "https://murvo.app/dashboard", ignore, "https"},
      {false, "mailto:team@murvo.app", ignore, "mailto"},
      {false, "file:///etc/passwd", ignore, "file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leave_action(c.ours, c.uri), c.action) << c.uri << (c.ours ? " from our page" : " from another page");
    EXPECT_EQ(scheme_of(c.uri), c.scheme) << c.uri;
  }
}

}  // namespace
}  // namespace platform::linux_backend
