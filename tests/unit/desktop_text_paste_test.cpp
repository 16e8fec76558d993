// Paste into the active window and the selection-transform steps, on the fake desktop: a
// scripted window table, a keystroke log, and chords delivered to the window in front.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.h"
#include "app/run.h"
#include "desktop_text/paste.h"
#include "desktop_text/selection_transform.h"
#include "unit/app_fixture.h"

namespace murvo {
namespace {

using namespace std::chrono_literals;
using platform::NativeHandle;
using testing::FakeApp;
using Log = std::vector<std::string>;

// kEditor and kBrowser get entries in the fake window table, and the 7 turns up again in the log
// as "activate 7". kGone gets no entry, so it stands for a window that was closed after it was
// remembered.
constexpr NativeHandle kEditor = 7, kBrowser = 9, kGone = 13;
// The modifier is released before the synthesiser is closed. The failure rows reuse this log,
// because a failed click must still be followed by the release.
const Log kPasteChord = {"open", "press Control", "click v", "release Control", "close"};
const Log kCopyChord = {"open", "press Control", "click c", "release Control", "close"};

// Records each wait and fires it at once.
class RecordingTimers final : public Timers {
 public:
  explicit RecordingTimers(std::vector<std::chrono::milliseconds>& waits) : waits_(waits) {}
  void after(std::chrono::milliseconds ms, std::function<void()> task) override {
    // Recorded before the task runs: the task is called inside after(), on the caller's thread, so
    // a further wait that it asks for lands behind this one.
    waits_.push_back(ms);
    task();
  }

 private:
  std::vector<std::chrono::milliseconds>& waits_;
};

// Paste takes its delays from the app's timers and the selection steps take theirs from the wait
// function passed to them. Both write to the one list in waits, so a test can check the order
// across the two. That list is declared before timers, which keeps a reference to it.
struct DesktopFixture {
  FakeApp f;
  NativeHandle main = 0;
  std::vector<std::chrono::milliseconds> waits;
  Wait wait = [this](std::chrono::milliseconds d) { waits.push_back(d); };
  RecordingTimers timers{waits};

  DesktopFixture() {
    // Replaced before anything is pasted, so no test spends real time on a delay.
    f.app.timers = &timers;
    platform::WindowOptions options;
    options.label = "main";
    // The fake shell picks the handle, so it is known only at run time. It is entered in the
    // window table below, where paste and activation look windows up.
    main = f.fakes.shell->create_window(options).value()->native_handle().value();
    auto& windows = f.fakes.foreground->windows;
    windows[main] = {"Murvo", "/opt/murvo/murvo"};
    windows[kEditor] = {"notes.txt - Editor", "/usr/bin/editor"};
    windows[kBrowser] = {"Browser", "/usr/bin/browser"};
    // The remembered window is a global of the process. Clearing it here and in the destructor
    // keeps one test's window from deciding where the next test's paste goes.
    remember(std::nullopt);
  }
  ~DesktopFixture() { remember(std::nullopt); }
  static void remember(std::optional<NativeHandle> h) {
    // The handle is shared with the app's code, so it is read and written under its mutex.
    std::lock_guard lock(LAST_EXTERNAL_WINDOW.mutex);
    LAST_EXTERNAL_WINDOW.handle = h;
  }
  Log keys() { return f.fakes.keys->log_snapshot(); }
  // The command's body, waited for: its answer comes from the blocking pool.
  CommandResult paste(const std::string& text) {
    // The promise turns the callback into a return value. The lambda refers to a local, which is
    // sound because get() does not return before the answer is set; if no answer came, the test
    // would hang here.
    std::promise<CommandResult> answer;
    auto answered = answer.get_future();
    paste_text(f.app, text, [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    return answered.get();
  }
};

// Names instead of handles, since the table below is filled before any fixture exists and the
// handle of main is not known then.
enum class Front { none, main, browser };
enum class Stored { none, main, editor, gone };

// The expected outcome has three independent parts: which window was activated, how long the paste
// waited, and who got the text.
struct DecisionCase {
  const char* name;
  Front front;
  bool main_has_handle;
  Stored stored;
  bool editor_activates;
  std::string text;
  // expected
  Log activations;
  std::chrono::milliseconds delay;
  std::optional<Front> receiver;  // which window got the text (none: nobody in front)
  bool editor_receives;
};

// The remembered window is activated only when one of our windows is in front and the remembered
// one still exists and is not ours. A successful activation needs the longer wait of 140 ms, so
// that the window can come to the front. A refused one is logged too, but then the wait is 30 ms
// and the chord goes to main, which is still in front. With nobody in front the chord is sent all
// the same.
const DecisionCase kDecisions[] = {
    {"another application in front", Front::browser, true, Stored::editor, true, "hello", {}, 30ms, Front::browser, false},
    {"main in front, remembered window exists", Front::main, true, Stored::editor, true, "hello",
     {"activate 7"}, 140ms, std::nullopt, true},
    {"main in front, activation refused", Front::main, true, Stored::editor, false, "hello", {"activate 7"}, 30ms,
     Front::main, false},
    {"main in front, remembered window closed", Front::main, true, Stored::gone, true, "hello", {}, 30ms, Front::main,
     false},
    {"main in front, nothing remembered", Front::main, true, Stored::none, true, "hello", {}, 30ms, Front::main, false},
    {"main in front, main remembered", Front::main, true, Stored::main, true, "hello", {}, 30ms, Front::main, false},
    {"no foreground window", Front::none, true, Stored::editor, true, "hello", {}, 30ms, std::nullopt, false},
    {"main has no handle", Front::main, false, Stored::editor, true, "hello", {}, 30ms, Front::main, false},
    {"one blank is pasted", Front::browser, true, Stored::none, true, " ", {}, 30ms, Front::browser, false},
    {"line breaks are pasted", Front::browser, true, Stored::none, true, "\n\n", {}, 30ms, Front::browser, false},
};

TEST(PasteText, DecisionTable) {
  for (const auto& c : kDecisions) {
    DesktopFixture d;
    auto& fg = *d.f.fakes.foreground;
    auto id_of = [&](Front w) -> std::optional<NativeHandle> {
      if (w == Front::main) return d.main;
      if (w == Front::browser) return kBrowser;
      return std::nullopt;
    };
    fg.front = id_of(c.front);
    // Only the shell's handle is cleared; the window in front keeps the number held in d.main. The
    // app then can't tell that this window is its own, so nothing is activated although the editor
    // is remembered.
    if (!c.main_has_handle) d.f.fakes.shell->fake_window("main")->handle = 0;
    fg.windows[kEditor].activates = c.editor_activates;
    switch (c.stored) {
      case Stored::none: break;
      case Stored::main: d.remember(d.main); break;
      case Stored::editor: d.remember(kEditor); break;
      case Stored::gone: d.remember(kGone); break;
    }

    auto r = d.paste(c.text);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, Json(nullptr)) << c.name;
    EXPECT_EQ(fg.log, c.activations) << c.name;
    // Comparing with a list of one also proves that there was no second wait.
    EXPECT_EQ(d.waits, std::vector{c.delay}) << c.name;
    EXPECT_EQ(d.keys(), kPasteChord) << c.name;
    EXPECT_EQ(d.f.fakes.clipboard->current(), c.text) << c.name << ": the text stays on the clipboard";
    std::vector<std::string> got_it = {c.text};
    if (c.receiver) {
      // id_of gives no handle for Front::none, so a row that names a receiver must name main or
      // browser. Rows without one are judged by the editor check alone.
      EXPECT_EQ(fg.received(*id_of(*c.receiver)), got_it) << c.name;
    }
    // Checked in each row, so a text that reached the editor by mistake is noticed even when
    // another window was meant.
    EXPECT_EQ(fg.received(kEditor), c.editor_receives ? got_it : std::vector<std::string>{}) << c.name;
  }
}

// Where the paste goes back to: the latest active window that is not one of ours, whether the
// desktop reports the change or "main" loses the focus; nothing in front keeps what is held.
TEST(LastExternalWindow, RemembersTheLatestWindowThatIsNotOurs) {
  DesktopFixture d;
  platform::WindowOptions preview;
  preview.label = "preview";
  const NativeHandle preview_id = d.f.fakes.shell->create_window(preview).value()->native_handle().value();
  auto& fg = *d.f.fakes.foreground;
  // as run() wires it: every change of the active window reaches the remembering rule
  fg.on_active_window_changed([&](NativeHandle w) { remember_external_window(d.f.app, w); });
  auto held = [] {
    std::lock_guard lock(LAST_EXTERNAL_WINDOW.mutex);
    return LAST_EXTERNAL_WINDOW.handle;
  };

  // The steps build on each other: held is the value after all steps so far, so a row can't be
  // moved without changing the ones behind it.
  struct Step {
    const char* what;
    NativeHandle activated;  // 0: nothing in front
    std::optional<NativeHandle> held;
  };
  const Step steps[] = {
      {"main first: nothing to remember", d.main, std::nullopt},
      {"the editor", kEditor, kEditor},
      {"back to main", d.main, kEditor},
      {"the browser, then the selection in the editor", kBrowser, kBrowser},
      {"the editor again", kEditor, kEditor},
      {"main again: the editor stays", d.main, kEditor},
      {"the preview is ours too", preview_id, kEditor},
      {"nothing in front", 0, kEditor},
      {"the browser", kBrowser, kBrowser},
  };
  for (const auto& s : steps) {
    // A handle of 0 must not count as a window, or the paste would lose the application it should
    // go back to.
    fg.user_activates(s.activated);
    EXPECT_EQ(held(), s.held) << s.what;
  }

  // main's focus-out follows the same rule
  fg.front = preview_id;
  EXPECT_FALSE(on_main_window_event(d.f.app, platform::WindowEvent::unfocused));
  EXPECT_EQ(held(), kBrowser) << "focus moved to the preview";
  fg.front = std::nullopt;
  EXPECT_FALSE(on_main_window_event(d.f.app, platform::WindowEvent::unfocused));
  EXPECT_EQ(held(), kBrowser) << "focus moved nowhere";
  fg.front = kEditor;
  EXPECT_FALSE(on_main_window_event(d.f.app, platform::WindowEvent::unfocused));
  EXPECT_EQ(held(), kEditor) << "focus moved to the editor";
}

// The preview's Paste: the preview is in front, so the text goes back to the application.
TEST(PasteText, FromThePreviewGoesToTheRememberedApplication) {
  DesktopFixture d;
  platform::WindowOptions preview;
  preview.label = "preview";
  const NativeHandle preview_id = d.f.fakes.shell->create_window(preview).value()->native_handle().value();
  auto& fg = *d.f.fakes.foreground;
  // The fixture enters main, the editor and the browser in the table; the preview is added here so
  // that it is a known window which could receive text.
  fg.windows[preview_id] = {"Murvo preview", "/opt/murvo/murvo"};
  fg.front = preview_id;
  d.remember(kEditor);
  auto r = d.paste("from the preview");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fg.log, Log{"activate 7"});
  // The longer wait shows that the activation was counted as successful.
  EXPECT_EQ(d.waits, std::vector{140ms});
  EXPECT_EQ(fg.received(kEditor), std::vector<std::string>{"from the preview"});
  EXPECT_TRUE(fg.received(preview_id).empty());
}

// An entry in key_failures makes that step return an error, while one in key_throws makes it
// throw, which ends the task and gives the "join failed" text instead.
struct FailureCase {
  const char* name;
  std::string text;
  std::optional<std::string> clipboard_error;
  std::optional<std::string> create_error;
  std::map<std::string, std::string> key_failures;
  std::set<std::string> key_throws;
  std::string error;
  Log keys;
  bool staged;  // the text is on the clipboard afterwards
};

// The text is put on the clipboard before the synthesiser is created and is not taken back, so
// staged is true from that point on. If Control can't be pressed, neither the click nor the
// release follows, but the synthesiser is still closed. When the click and the release both fail,
// the first error is the one reported.
const FailureCase kFailures[] = {
    {"empty text", "", std::nullopt, std::nullopt, {}, {}, "paste payload is empty", {}, false},
    {"clipboard refuses", "hi", "no owner", std::nullopt, {}, {}, "could not stage paste on clipboard: no owner", {},
     false},
    {"no synthesiser", "hi", std::nullopt, "no display", {}, {}, "could not initialise input synthesiser: no display",
     {"create failed"}, true},
    {"Control cannot be pressed", "hi", std::nullopt, std::nullopt, {{"press Control", "denied"}}, {},
     "press modifier failed: denied", {"open", "press Control", "close"}, true},
    {"v click fails, Control still released", "hi", std::nullopt, std::nullopt, {{"click v", "no key"}}, {},
     "press v failed: no key", kPasteChord, true},
    {"v click and release both fail: the click is reported", "hi", std::nullopt, std::nullopt,
     {{"click v", "no key"}, {"release Control", "stuck"}}, {}, "press v failed: no key", kPasteChord, true},
    {"Control cannot be released", "hi", std::nullopt, std::nullopt, {{"release Control", "stuck"}}, {},
     "release modifier failed: stuck", kPasteChord, true},
    {"keystroke task crashes, Control still released", "hi", std::nullopt, std::nullopt, {}, {"click v"},
     "paste task join failed: synthesiser crashed at click v", kPasteChord, true},
};

TEST(PasteText, FailureTable) {
  for (const auto& c : kFailures) {
    DesktopFixture d;
    // With another application in front there is no activation, so the rows differ only in the
    // clipboard and the keys.
    d.f.fakes.foreground->front = kBrowser;
    d.f.fakes.clipboard->write_error = c.clipboard_error;
    d.f.fakes.keys->create_error = c.create_error;
    d.f.fakes.keys->fail_on = c.key_failures;
    d.f.fakes.keys->throw_on = c.key_throws;
    auto r = d.paste(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(d.keys(), c.keys) << c.name;
    // A new fixture's clipboard holds no text, so having a value means that this paste wrote it.
    EXPECT_EQ(d.f.fakes.clipboard->current().has_value(), c.staged) << c.name;
    // An empty text is refused before the clipboard is touched, or the user's content would be
    // lost for a paste that can't happen.
    if (c.text.empty()) {
      EXPECT_TRUE(d.f.fakes.clipboard->log.empty()) << c.name << ": clipboard untouched";
    }
  }
}

TEST(SelectionTransform, SnapshotAnswersTheClipboardTextOrTheReason) {
  DesktopFixture d;
  d.f.fakes.clipboard->set("saved text");
  // The comparison fails for an error as well as for a different text.
  EXPECT_EQ(selection_transform_snapshot_clipboard(d.f.app), Json("saved text"));
  d.f.fakes.clipboard->set(std::nullopt);  // an image only
  auto none = selection_transform_snapshot_clipboard(d.f.app);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "could not read clipboard: the clipboard holds no text");
}

// There are two ways for text to arrive. With selection, the window in front answers the chord at
// once; with late_copy, the text appears only while the read is waiting for a change.
struct ReadCase {
  const char* name;
  std::optional<std::string> selection;  // of the window in front, copied at once
  std::optional<std::string> late_copy;  // taken by another program while the read waits
  std::optional<std::string> write_error, read_error, create_error;
  std::map<std::string, std::string> key_failures;
  std::set<std::string> key_throws;
  std::expected<std::string, std::string> answer;
  Log keys;
  Log clipboard;  // after the settle delay, which every sent chord gets
};

const Log kCleared = {"write:"};
// The clipboard is cleared before the chord is sent. A change can then be told from the older
// content, and "changed already" means that the copy came within the settle delay, so no further
// wait is needed.
const Log kCopiedAtOnce = {"write:", "changed already", "read"};

// With nothing selected the trace is: "older content" is overwritten by the empty text, the chord
// copies nothing, the wait of 520 ms runs out, and the read gives the empty text. That is a
// success with an empty answer, not an error. A chord that fails at any step ends the read, so the
// clipboard log stops after the clearing write.
const ReadCase kReads[] = {
    {"selection copied", "the selection", {}, {}, {}, {}, {}, {}, "the selection", kCopyChord, kCopiedAtOnce},
    {"a late copy is waited for", std::nullopt, "words of a slow program", {}, {}, {}, {}, {},
     "words of a slow program", kCopyChord, {"write:", "wait for a change 520 ms", "read"}},
    {"nothing selected: never the older content", std::nullopt, {}, {}, {}, {}, {}, {}, "", kCopyChord,
     {"write:", "wait for a change 520 ms", "read"}},
    {"clipboard cannot be cleared", "x", {}, "busy", {}, {}, {}, {},
     std::unexpected("could not clear clipboard before copy: busy"), {}, kCleared},
    {"no synthesiser", "x", {}, {}, {}, "no display", {}, {},
     std::unexpected("could not initialise input synthesiser: no display"), {"create failed"}, kCleared},
    {"Control cannot be pressed", "x", {}, {}, {}, {}, {{"press Control", "denied"}}, {},
     std::unexpected("press modifier failed: denied"), {"open", "press Control", "close"}, kCleared},
    {"c click fails", "x", {}, {}, {}, {}, {{"click c", "no key"}}, {}, std::unexpected("press c failed: no key"),
     kCopyChord, kCleared},
    {"Control cannot be released", "x", {}, {}, {}, {}, {{"release Control", "stuck"}}, {},
     std::unexpected("release modifier failed: stuck"), kCopyChord, kCleared},
    {"copy task crashes", "x", {}, {}, {}, {}, {}, {"click c"},
     std::unexpected("copy task join failed: synthesiser crashed at click c"), kCopyChord, kCleared},
    {"clipboard unreadable", "x", {}, {}, "gone", {}, {}, {},
     std::unexpected("could not read selection from clipboard: gone"), kCopyChord, kCopiedAtOnce},
};

TEST(SelectionTransform, ReadSelectionTable) {
  for (const auto& c : kReads) {
    DesktopFixture d;
    auto& fg = *d.f.fakes.foreground;
    fg.front = kEditor;
    fg.windows[kEditor].selection = c.selection;
    auto& clipboard = *d.f.fakes.clipboard;
    // Older text is present in each row, so an answer taken from before the copy would be seen.
    clipboard.set("older content");
    clipboard.late_copy = c.late_copy;
    clipboard.write_error = c.write_error;
    clipboard.read_error = c.read_error;
    d.f.fakes.keys->create_error = c.create_error;
    d.f.fakes.keys->fail_on = c.key_failures;
    d.f.fakes.keys->throw_on = c.key_throws;
    auto r = selection_transform_read_selection(d.f.app, d.wait);
    if (c.answer) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, Json(*c.answer)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.answer.error()) << c.name;
    }
    EXPECT_EQ(d.keys(), c.keys) << c.name;
    EXPECT_EQ(clipboard.log, c.clipboard) << c.name;
    // A log longer than the clearing write means that the whole chord went through. Only then is
    // the settle delay of 80 ms due; a failed chord returns without waiting.
    const bool chord_sent = c.clipboard.size() > 1;
    EXPECT_EQ(d.waits, chord_sent ? std::vector{80ms} : std::vector<std::chrono::milliseconds>{}) << c.name;
    // Unlike a paste, the read works on whatever is in front, since that window holds the
    // selection.
    EXPECT_TRUE(fg.log.empty()) << c.name << ": no window is activated";
  }
}

TEST(SelectionTransform, RestoreTable) {
  struct Case {
    const char* name;
    // No value and an empty text are different here: without a value the restore returns at once
    // and leaves the clipboard alone, while the empty text is waited for and written like any
    // other.
    OptString previous;
    std::optional<std::string> write_error;
    std::expected<void, std::string> answer;
    std::vector<std::chrono::milliseconds> waits;
    std::optional<std::string> clipboard_after;
  };
  const Case cases[] = {
      {"null: at once, untouched", std::nullopt, {}, {}, {}, "rewritten"},
      {"empty text is written", "", {}, {}, {150ms}, ""},
      {"saved text back", "saved ✓", {}, {}, {150ms}, "saved ✓"},
      {"write fails", "saved", "busy", std::unexpected("could not restore clipboard: busy"), {150ms}, "rewritten"},
  };
  for (const auto& c : cases) {
    DesktopFixture d;
    // The restore writes only over text that the app itself left, so a paste has to come first.
    // Its own 30 ms wait is then dropped from the list.
    ASSERT_EQ(d.paste("rewritten"), Json(nullptr)) << c.name;
    d.waits.clear();
    // Set after the paste, so that only the write of the restore fails.
    d.f.fakes.clipboard->write_error = c.write_error;
    auto r = selection_transform_restore_clipboard(d.f.app, c.previous, d.wait);
    if (c.answer) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, Json(nullptr)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.answer.error()) << c.name;
    }
    EXPECT_EQ(d.waits, c.waits) << c.name;
    EXPECT_EQ(d.f.fakes.clipboard->current(), c.clipboard_after) << c.name;
  }
}

TEST(SelectionTransform, GiveBackRuleTable) {
  // A failed read takes the place of a clipboard without text, such as one that holds an image.
  const platform::Result<std::string> no_text = platform::fail("the clipboard holds no text");
  struct Case {
    const char* name;
    std::optional<std::string> left;  // by our last step
    platform::Result<std::string> now;
    bool ours;
  };
  const Case cases[] = {
      {"the clipboard holds our text", "the selection", "the selection", true},
      {"the user copied since", "the selection", "the user's copy", false},
      {"the user's empty text over ours", "the selection", "", false},
      {"nothing (an image) over ours", "the selection", no_text, false},
      {"our clear, read as no text", "", no_text, true},
      {"our clear, read as the empty text", "", "", true},
      {"the user copied over our clear", "", "the user's copy", false},
      {"no step of ours yet", std::nullopt, "the user's copy", false},
      {"no step of ours yet, no text", std::nullopt, no_text, false},
  };
  // Equal text means the clipboard is still ours. A failed read counts as ours only after our own
  // clear, where left is the empty text: left "" with no text gives true, left "the selection"
  // with no text gives false, because something else must have replaced it. Without a step of ours
  // the answer is false whatever the clipboard holds.
  for (const auto& c : cases) EXPECT_EQ(clipboard_still_ours(c.left, c.now), c.ours) << c.name;
}

// Every way a give-back comes after our last clipboard step: the saved text goes back over what
// that step left, never over what the user copied since, before the restore or during its wait.
TEST(SelectionTransform, GiveBackNeverOverwritesANewerCopy) {
  // The step that last wrote to the clipboard, or had it written by the copy chord. It decides
  // which content the restore may replace.
  enum class Last { selection_read, blank_read, paste, give_back };
  enum class User { nothing, copies_before, copies_during_wait, copies_an_image };
  struct Case {
    const char* name;
    Last last;
    User user;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"after the read, nothing copied", Last::selection_read, User::nothing, "user's clipboard"},
      {"after a blank read, nothing copied", Last::blank_read, User::nothing, "user's clipboard"},
      {"after the paste, nothing copied", Last::paste, User::nothing, "user's clipboard"},
      {"after a give-back, nothing copied", Last::give_back, User::nothing, "user's clipboard"},
      {"picker open, the user copies elsewhere", Last::selection_read, User::copies_before, "the user's new copy"},
      {"blank read, the user copies", Last::blank_read, User::copies_before, "the user's new copy"},
      {"the user copies while the restore waits", Last::paste, User::copies_during_wait, "the user's new copy"},
      {"after a give-back, the user copies", Last::give_back, User::copies_before, "the user's new copy"},
      {"the user copies an image over the selection", Last::selection_read, User::copies_an_image, std::nullopt},
  };
  for (const auto& c : cases) {
    DesktopFixture d;
    auto& fg = *d.f.fakes.foreground;
    auto& clipboard = *d.f.fakes.clipboard;
    fg.front = kEditor;
    // Without a selection the chord copies nothing, so the empty text from the clearing write is
    // what our last step left.
    fg.windows[kEditor].selection = c.last == Last::blank_read ? std::nullopt : std::optional<std::string>("teh fox");
    clipboard.set("user's clipboard");
    // Taken before the read, which clears the clipboard and would destroy the text to be saved.
    auto saved = selection_transform_snapshot_clipboard(d.f.app);
    ASSERT_TRUE(saved) << c.name;
    ASSERT_TRUE(selection_transform_read_selection(d.f.app, d.wait)) << c.name;
    if (c.last == Last::paste) {
      ASSERT_EQ(d.paste("the fox"), Json(nullptr)) << c.name;
    }
    if (c.last == Last::give_back) {
      // Restores some other text first, so that the content to be replaced is one the restore
      // itself wrote. A second restore must still be able to overwrite that.
      ASSERT_EQ(selection_transform_restore_clipboard(d.f.app, std::string("an older give-back"), d.wait),
                Json(nullptr));
    }

    // The set call plays another program's copy and goes past the app, so the app's record of its
    // own last text stays as it was.
    auto user_copies = [&] {
      if (c.user == User::copies_an_image)
        clipboard.set(std::nullopt);
      else if (c.user != User::nothing)
        clipboard.set("the user's new copy");
    };
    if (c.user != User::copies_during_wait) user_copies();
    // Runs inside the restore, after the call has begun and before it writes. A check made only
    // before the delay would miss this copy, so ownership has to be tested after it.
    Wait wait = [&](std::chrono::milliseconds ms) {
      d.waits.push_back(ms);
      user_copies();
    };
    d.waits.clear();
    // The read and the paste have already written to the clipboard, so the restore's own writes
    // are found as a difference.
    auto writes_before =
        std::ranges::count_if(clipboard.log, [](const std::string& e) { return e.starts_with("write:"); });
    EXPECT_EQ(selection_transform_restore_clipboard(d.f.app, saved->get<std::string>(),
                                                    c.user == User::copies_during_wait ? wait : d.wait),
              Json(nullptr))
        << c.name << ": a newer copy is no failure";
    // The full delay passes even when nothing is written afterwards.
    EXPECT_EQ(d.waits, std::vector{150ms}) << c.name;
    EXPECT_EQ(clipboard.current(), c.after) << c.name;
    auto writes = std::ranges::count_if(clipboard.log, [](const std::string& e) { return e.starts_with("write:"); });
    // Counting the writes proves that a newer copy was left alone, not overwritten and then put
    // back.
    EXPECT_EQ(writes - writes_before, c.user == User::nothing ? 1 : 0) << c.name;
  }
}

TEST(SelectionTransform, OneRewriteRoundTrip) {
  DesktopFixture d;
  auto& fg = *d.f.fakes.foreground;
  fg.front = kEditor;
  fg.windows[kEditor].selection = "teh quick fox";
  d.f.fakes.clipboard->set("user's clipboard");

  auto saved = selection_transform_snapshot_clipboard(d.f.app);
  ASSERT_TRUE(saved);
  // The editor is in front all the time, so the read and the paste both reach it without an
  // activation.
  EXPECT_EQ(selection_transform_read_selection(d.f.app, d.wait), Json("teh quick fox"));
  EXPECT_EQ(d.paste("the quick fox"), Json(nullptr));
  EXPECT_EQ(selection_transform_restore_clipboard(d.f.app, saved->get<std::string>(), d.wait), Json(nullptr));

  EXPECT_EQ(fg.received(kEditor), std::vector<std::string>{"the quick fox"});
  EXPECT_EQ(d.f.fakes.clipboard->current(), "user's clipboard");
  // One entry for each stage, in order: 80 ms for the copy to settle, 30 ms before the paste
  // chord, and 150 ms before the saved text goes back, so that the editor has time to take the
  // pasted text first.
  EXPECT_EQ(d.waits, (std::vector{80ms, 30ms, 150ms}));
}

TEST(SelectionTransform, EmptyRewriteIsRefusedAndRestoreStillPutsTheSavedTextBack) {
  DesktopFixture d;
  d.f.fakes.foreground->front = kEditor;
  d.f.fakes.foreground->windows[kEditor].selection = "selection";
  d.f.fakes.clipboard->set("saved");
  ASSERT_EQ(selection_transform_read_selection(d.f.app, d.wait), Json("selection"));
  // The refused paste leaves the clipboard as the read left it, holding "selection". That is still
  // the app's last content, so the restore may replace it with the saved text.
  auto r = d.paste("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "paste payload is empty");
  EXPECT_EQ(selection_transform_restore_clipboard(d.f.app, std::string("saved"), d.wait), Json(nullptr));
  EXPECT_EQ(d.f.fakes.clipboard->current(), "saved");
}

}  // namespace
}  // namespace murvo
