/*
 * Runs the preview window commands against a fake shell that records the windows created, the
 * calls made on them and the events emitted. Showing a text stores it in app.pending_preview, then
 * builds the window or, if one exists, brings it back and emits the text as an event. A newly
 * built page gets no event and has to take the stored text, so the tests check both routes. Each
 * test has its own ClockedApp, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "tray_windows_fixture.h"
#include "windows/windows.h"

namespace murvo::testing {
namespace {

using Calls = std::vector<std::string>;

// Goes through the same pending_preview slot as take(). Success is a JSON null, failure a
// std::unexpected holding the message.
CommandResult show(ClockedApp& f, const std::string& text) {
  return murvo_show_preview_window(f.app, f.app.pending_preview, text);
}
CommandResult take(ClockedApp& f) { return murvo_take_preview_text(f.app, f.app.pending_preview); }

// Filters by name, so other events the shell records do not upset the counts.
std::vector<platform::fake::EmittedEvent> preview_events(ClockedApp& f) {
  std::vector<platform::fake::EmittedEvent> out;
  for (auto& e : f.fake.shell->events_snapshot())
    if (e.event == "murvo:preview-text") out.push_back(e);
  return out;
}

TEST(PreviewWindow, FirstShowCreatesItVisibleAndFocusedWithoutAnEvent) {
  ClockedApp f;
  // With nothing shown yet, taking gives a JSON null, not an error.
  EXPECT_EQ(take(f), Json(nullptr));
  ASSERT_EQ(show(f, "hello"), Json(nullptr));
  ASSERT_EQ(f.fake.shell->created.size(), 1u);
  const auto& o = f.fake.shell->created[0];
  EXPECT_EQ(o.label, "preview");
  EXPECT_EQ(o.url, "index.html?view=preview");
  EXPECT_EQ(o.title, "Murvo preview");
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(480.0, 260.0));
  EXPECT_EQ(o.min_width, 360.0);
  EXPECT_EQ(o.min_height, 200.0);
  struct Flag {
    const char* name;
    bool actual, expected;
  };
  const Flag flags[] = {
      {"visible", o.visible, true},
      {"decorations", o.decorations, false},
      {"always on top", o.always_on_top, true},
      {"skip taskbar", o.skip_taskbar, true},
      {"focused", o.focused, true},
      {"transparent", o.transparent, false},
      {"shadow", o.shadow, true},
      {"resizable", o.resizable, true},
      {"minimizable", o.minimizable, true},
      {"maximizable", o.maximizable, true},
      {"closable", o.closable, true},
  };
  // The streamed name tells which flag failed, since every round reports the same source line.
  for (const auto& fl : flags) EXPECT_EQ(fl.actual, fl.expected) << fl.name;
  EXPECT_TRUE(preview_events(f).empty());
  EXPECT_EQ(take(f), Json("hello"));
}

TEST(PreviewWindow, LaterShowsBringItBackAndPushTheText) {
  ClockedApp f;
  ASSERT_EQ(show(f, "first"), Json(nullptr));
  ASSERT_EQ(murvo_hide_preview_window(f.app), Json(nullptr));
  auto* w = f.fake.shell->fake_window("preview");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(take(f), Json("first"));  // hiding keeps the text

  w->fail_next = "cannot show";              // each step is tried whatever the one before gave
  ASSERT_EQ(show(f, "   "), Json(nullptr));  // blanks are a text
  // "hide" comes from the earlier hide command; building the window recorded no call. The failed
  // "show" is still listed, with the other two steps after it.
  EXPECT_EQ(w->calls_snapshot(), (Calls{"hide", "show", "unminimize", "focus"}));
  auto events = preview_events(f);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, Json("   "));
  EXPECT_EQ(events[0].target, "");
  EXPECT_EQ(take(f), Json("   "));
  EXPECT_EQ(f.fake.shell->created.size(), 1u);
}

TEST(PreviewWindow, EmptyTextIsRefusedAndChangesNothing) {
  ClockedApp f;
  ASSERT_EQ(show(f, "kept"), Json(nullptr));
  EXPECT_EQ(show(f, ""), std::unexpected(std::string("preview payload is empty")));
  EXPECT_EQ(take(f), Json("kept"));
  // The first show only built the window, so any entry here would come from the refused one.
  EXPECT_EQ(f.fake.shell->fake_window("preview")->calls_snapshot(), Calls{});
  EXPECT_TRUE(preview_events(f).empty());
}

TEST(PreviewWindow, CreationFailureStillLeavesTheTextForThePage) {
  ClockedApp f;
  f.fake.shell->create_error = "no display";
  EXPECT_EQ(show(f, "text"), std::unexpected(std::string("could not build preview window: no display")));
  // The text is stored even though building failed.
  EXPECT_EQ(take(f), Json("text"));
}

TEST(PreviewWindow, AWindowTheUserClosedIsBuiltAnew) {
  ClockedApp f;
  ASSERT_EQ(show(f, "one"), Json(nullptr));
  f.fake.shell->destroy_window("preview");
  EXPECT_EQ(murvo_hide_preview_window(f.app), Json(nullptr));  // nothing left to hide
  ASSERT_EQ(show(f, "two"), Json(nullptr));
  // The created list keeps destroyed windows: one from each show makes 2.
  EXPECT_EQ(f.fake.shell->created.size(), 2u);
  EXPECT_TRUE(preview_events(f).empty());  // the new page takes its text itself
  EXPECT_EQ(take(f), Json("two"));
}

TEST(PreviewWindow, HideWithoutAWindowCreatesNothingAndHideFailuresAreReported) {
  ClockedApp f;
  EXPECT_EQ(murvo_hide_preview_window(f.app), Json(nullptr));
  EXPECT_TRUE(f.fake.shell->created.empty());
  ASSERT_EQ(show(f, "x"), Json(nullptr));
  // Set after the show, so the hide is the call that meets the failure.
  f.fake.shell->fake_window("preview")->fail_next = "refused";
  EXPECT_EQ(murvo_hide_preview_window(f.app), std::unexpected(std::string("could not hide preview window: refused")));
}

}  // namespace
}  // namespace murvo::testing
