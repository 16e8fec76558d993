/*
 * Checks how the foreground window is turned into the JSON record that get_active_window_context
 * answers. Each table row scripts one fake window, runs the query and compares the dumped text. A
 * usable process name decides first and gives high confidence. Without one the title is the
 * fallback, with medium confidence, or low when it is empty.
 */
#include <gtest/gtest.h>

#include "unit/app_fixture.h"
#include "window_context/window_context.h"

namespace murvo {
namespace {

using testing::FakeApp;

struct Case {
  const char* name;
  bool window_in_front;
  std::optional<std::string> title;
  // The expected rawProcess is the lower-cased part after the last slash or backslash:
  // "/opt/vscode/CODE.EXE" gives "code.exe". "/usr/bin/" leaves nothing there, so that row expects
  // the title fallback.
  std::optional<std::string> process_path;
  std::string answer;  // exact JSON, key order included
};

// In the broken-bytes row the literals are split before "cd" because c and d are hex digits and
// would otherwise be read as part of the \x escape.
const Case kCases[] = {
    {"no foreground window", false, "ignored", "/usr/bin/ignored",
     R"({"appKey":"unknown","matchedBy":"unknown","rawProcess":null,"rawBundle":null,"rawTitle":null,"confidence":"low"})"},
    {"program known, title ignored for the class", true, "  Some Title ", "/opt/vscode/CODE.EXE",
     R"({"appKey":"unknown","matchedBy":"process","rawProcess":"code.exe","rawBundle":null,"rawTitle":"  Some Title ","confidence":"high"})"},
    {"program without title", true, std::nullopt, "/usr/bin/Slack",
     R"({"appKey":"unknown","matchedBy":"process","rawProcess":"slack","rawBundle":null,"rawTitle":null,"confidence":"high"})"},
    {"backslash path", true, "Doc", "C:\\Program Files\\Office\\WINWORD.EXE",
     R"({"appKey":"unknown","matchedBy":"process","rawProcess":"winword.exe","rawBundle":null,"rawTitle":"Doc","confidence":"high"})"},
    {"full Unicode lower-casing", true, "x", "/opt/ÜBER/ÆØÅ-ΣΟΦΙΑ",
     R"({"appKey":"unknown","matchedBy":"process","rawProcess":"æøå-σοφια","rawBundle":null,"rawTitle":"x","confidence":"high"})"},
    {"process unknown, titled", true, "Inbox — Mail", std::nullopt,
     R"({"appKey":"unknown","matchedBy":"title","rawProcess":null,"rawBundle":null,"rawTitle":"Inbox — Mail","confidence":"medium"})"},
    {"process unknown, empty title", true, "", std::nullopt,
     R"({"appKey":"unknown","matchedBy":"title","rawProcess":null,"rawBundle":null,"rawTitle":null,"confidence":"low"})"},
    {"path without a last component", true, "T", "/usr/bin/",
     R"({"appKey":"unknown","matchedBy":"title","rawProcess":null,"rawBundle":null,"rawTitle":"T","confidence":"medium"})"},
    {"broken title bytes become U+FFFD", true, "ab\xff" "cd", std::nullopt,
     "{\"appKey\":\"unknown\",\"matchedBy\":\"title\",\"rawProcess\":null,\"rawBundle\":null,\"rawTitle\":\"ab\xef\xbf\xbd"
     "cd\",\"confidence\":\"medium\"}"},
};

TEST(ActiveWindowContext, Table) {
  for (const auto& c : kCases) {
    // A fresh app per row keeps one row's front window from leaking into the next.
    FakeApp f;
    auto& fg = *f.fakes.foreground;
    // Registered even when not in front, so the first row proves that its title and path stay out
    // of the answer.
    fg.windows[42] = {c.title, c.process_path};
    if (c.window_in_front) fg.front = 42;
    auto r = get_active_window_context(f.app);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->dump(), c.answer) << c.name;
  }
}

// Expects the same text as the table's row without a foreground window.
TEST(ActiveWindowContext, UnknownRecord) {
  EXPECT_EQ(ActiveWindowContext::unknown().serialize().dump(),
            R"({"appKey":"unknown","matchedBy":"unknown","rawProcess":null,"rawBundle":null,"rawTitle":null,"confidence":"low"})");
}

}  // namespace
}  // namespace murvo
