// What the user's desktop sees of our synthesised keys and focus hand-back, on the real back
// ends against the test X client: the chords carry Control alone, the paste goes where the user
// was, and the hotkeys follow a keyboard remap.

// gtest first: Xlib defines None and Bool, which gtest uses as names.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>
#include <vector>

#include "support/desktop_tools.h"
#include "support/harness_client.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMainTitle = "Murvo — Voice Typing";
constexpr const char* kPreviewTitle = "Murvo preview";
constexpr const char* kEditorTitle = "Editor — test client";
constexpr const char* kOtherTitle = "Other — test client";

// The keys the X server holds down right now, by keysym name.
bool key_down(const char* keysym) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  char keys[32] = {};
  XQueryKeymap(d, keys);
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym));
  XCloseDisplay(d);
  return code != 0 && ((keys[code / 8] >> (code % 8)) & 1);
}

class DesktopFidelity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harness_ = new HarnessClient();
    ASSERT_TRUE(harness_->wait_ready()) << harness_->stderr_text();
    // the page's own hotkeys first: its registration of the default would replace ours
    ASSERT_TRUE(harness_->wait_page_hotkeys()) << harness_->stderr_text();
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }
  void SetUp() override {
    if (!window_manager_running()) GTEST_SKIP() << "needs a window manager (_NET_ACTIVE_WINDOW)";
  }

  HarnessClient& h() { return *harness_; }
  HarnessAnswer call(const std::string& cmd, const OJson& args = OJson::object(), const std::string& window = "main") {
    auto a = h().call(cmd, args, window);
    EXPECT_TRUE(a) << cmd << " gave no answer; " << h().stderr_text();
    return a ? *a : HarnessAnswer{};
  }
  std::string front_title() {
    auto c = call("get_active_window_context").value;
    return c.is_object() && c["rawTitle"].is_string() ? c["rawTitle"].get<std::string>() : std::string();
  }
  // Waits until the harness reports this title in front.
  bool wait_front(const std::string& title) {
    for (int i = 0; i < 200; ++i) {
      if (front_title() == title) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  void bring(XClientProcess& client, const std::string& title) {
    client.send("activate");
    ASSERT_TRUE(wait_front(title)) << front_title();
  }
  void bring_main(XClientProcess& any) {
    any.send("activate-title", kMainTitle);
    ASSERT_TRUE(any.wait_for("activating-other"));
    ASSERT_TRUE(wait_front(kMainTitle)) << front_title();
  }
  std::size_t count(const std::string& event) { return h().events_named(event).size(); }
  bool wait_events(const std::string& event, std::size_t n) {
    for (int i = 0; i < 200 && count(event) < n; ++i) (void)h().wait_event("murvo:none", 25ms);
    return count(event) >= n;
  }

  static HarnessClient* harness_;
};
HarnessClient* DesktopFidelity::harness_ = nullptr;

// The selection is read on the press of a hotkey with two modifiers: the focused program must
// get Ctrl+C, not Ctrl+Shift+C, and the user's keys are down again afterwards.
TEST_F(DesktopFidelity, CopyUnderAHeldSelectionHotkeyIsControlOnly) {
  XClientProcess editor(kEditorTitle);
  editor.send("select", "words under the hotkey");
  ASSERT_TRUE(editor.wait_for("selected"));
  bring(editor, kEditorTitle);
  ASSERT_EQ(call("register_selection_transform_hotkey", {{"accelerator", "Ctrl+Shift+J"}}).value, nullptr);
  auto before = count("murvo:selection-hotkey");
  xtest_keys({"Control_L", "Shift_L", "j"}, true);
  ASSERT_TRUE(wait_events("murvo:selection-hotkey", before + 1));

  auto read = call("selection_transform_read_selection");
  ASSERT_TRUE(read.ok) << read.error;
  // the chord as the client received it: "c" with Control alone, and the copy done
  auto copied = editor.wait_for("copied");
  ASSERT_TRUE(copied);
  EXPECT_EQ(nlohmann::json::parse(*copied), "words under the hotkey");
  bool saw_c = false;
  for (const auto& line : editor.seen("keydown")) {
    auto info = nlohmann::json::parse(nlohmann::json::parse(line).get<std::string>());
    if (info["key"] != "c") continue;
    saw_c = true;
    EXPECT_EQ(info["state"], ControlMask) << line;
  }
  EXPECT_TRUE(saw_c);
  // the held hotkey is given back
  EXPECT_TRUE(key_down("Control_L"));
  EXPECT_TRUE(key_down("Shift_L"));
  EXPECT_TRUE(key_down("j"));

  xtest_keys({"Control_L", "Shift_L", "j"}, false);
  ASSERT_TRUE(wait_events("murvo:selection-hotkey", before + 2));
  EXPECT_EQ(h().events_named("murvo:selection-hotkey").back(), "released");
  EXPECT_EQ(call("unregister_selection_transform_hotkey").value, nullptr);
}

// The user went main -> other -> editor (where the text is wanted) -> main: the paste goes to the
// editor, the last window the user was in, not the one main lost the focus to.
TEST_F(DesktopFidelity, PasteGoesToTheLastApplicationBeforeMain) {
  XClientProcess other(kOtherTitle);
  XClientProcess editor(kEditorTitle);
  bring_main(editor);
  bring(other, kOtherTitle);
  bring(editor, kEditorTitle);
  bring_main(editor);

  auto answer = call("paste_into_active_window", {{"text", "where the user was ✓"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  auto pasted = editor.wait_for("pasted");
  ASSERT_TRUE(pasted);
  EXPECT_EQ(nlohmann::json::parse(*pasted), "where the user was ✓");
  EXPECT_EQ(front_title(), kEditorTitle);
  EXPECT_TRUE(other.seen("pasted").empty());
}

// The preview opens focused and on top; its Paste must reach the application, not itself.
TEST_F(DesktopFidelity, PreviewPasteGoesToTheApplication) {
  XClientProcess editor(kEditorTitle);
  bring(editor, kEditorTitle);
  ASSERT_TRUE(call("murvo_show_preview_window", {{"text", "from the preview"}}).ok);
  ASSERT_TRUE(wait_front(kPreviewTitle)) << front_title();

  auto answer = call("paste_into_active_window", {{"text", "from the preview"}}, "preview");
  ASSERT_TRUE(answer.ok) << answer.error;
  auto pasted = editor.wait_for("pasted");
  ASSERT_TRUE(pasted);
  EXPECT_EQ(nlohmann::json::parse(*pasted), "from the preview");
  EXPECT_EQ(front_title(), kEditorTitle);
  EXPECT_EQ(call("murvo_hide_preview_window").value, nullptr);
}

// Moves one keysym to another key, as a layout change does; undone by restore().
class Remap {
 public:
  Remap(const char* keysym) {
    display_ = XOpenDisplay(nullptr);
    KeySym sym = XStringToKeysym(keysym);
    old_code = XKeysymToKeycode(display_, sym);
    int min = 0, max = 0;
    XDisplayKeycodes(display_, &min, &max);
    for (int code = max; code >= min && new_code == 0; --code)
      if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0) == NoSymbol)
        new_code = static_cast<KeyCode>(code);
    int per = 0;
    KeySym* old_syms = XGetKeyboardMapping(display_, old_code, 1, &per);
    saved_.assign(old_syms, old_syms + per);
    XFree(old_syms);
    std::vector<KeySym> none(saved_.size(), NoSymbol);
    XChangeKeyboardMapping(display_, new_code, per, saved_.data(), 1);
    XChangeKeyboardMapping(display_, old_code, per, none.data(), 1);
    XSync(display_, False);
  }
  ~Remap() { restore(); }
  void restore() {
    if (display_ == nullptr) return;
    std::vector<KeySym> none(saved_.size(), NoSymbol);
    XChangeKeyboardMapping(display_, old_code, static_cast<int>(saved_.size()), saved_.data(), 1);
    XChangeKeyboardMapping(display_, new_code, static_cast<int>(saved_.size()), none.data(), 1);
    XSync(display_, False);
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  // Control+Shift and the key with this code, pressed and released.
  void chord(KeyCode code) {
    KeyCode control = XKeysymToKeycode(display_, XK_Control_L), shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (KeyCode k : {control, shift, code}) XTestFakeKeyEvent(display_, k, True, CurrentTime);
    for (KeyCode k : {code, shift, control}) XTestFakeKeyEvent(display_, k, False, CurrentTime);
    XSync(display_, False);
  }

  KeyCode old_code = 0, new_code = 0;

 private:
  Display* display_ = nullptr;
  std::vector<KeySym> saved_;
};

TEST_F(DesktopFidelity, HotkeyFollowsItsKeyThroughAKeyboardRemap) {
  XClientProcess editor(kEditorTitle);  // keys that reach no grab land here
  bring(editor, kEditorTitle);
  ASSERT_EQ(call("register_global_hotkey", {{"accelerator", "Ctrl+Shift+K"}}).value, nullptr);
  Remap remap("k");
  ASSERT_NE(remap.new_code, 0);
  ASSERT_NE(remap.new_code, remap.old_code);

  // The remap reaches the hotkey service in its own time: the first chord on the new key that
  // fires shows the grab has moved (until then the chords go to the editor).
  auto before = count("murvo:hotkey");
  bool fired = false;
  for (int i = 0; i < 40 && !fired; ++i) {
    remap.chord(remap.new_code);
    for (int k = 0; k < 10 && count("murvo:hotkey") < before + 2; ++k) (void)h().wait_event("murvo:none", 25ms);
    fired = count("murvo:hotkey") >= before + 2;
  }
  ASSERT_TRUE(fired) << "the hotkey never fired on its remapped key";

  // The old code no longer fires. A chord on the selection hotkey after it is the marker: the
  // service reports in the order the X server delivers, so once the marker is in, anything the
  // old code set off would be too.
  ASSERT_EQ(call("register_selection_transform_hotkey", {{"accelerator", "Ctrl+Shift+L"}}).value, nullptr);
  before = count("murvo:hotkey");
  auto marker = count("murvo:selection-hotkey");
  remap.chord(remap.old_code);
  xtest_keys({"Control_L", "Shift_L", "l"}, true);
  xtest_keys({"Control_L", "Shift_L", "l"}, false);
  ASSERT_TRUE(wait_events("murvo:selection-hotkey", marker + 2));
  EXPECT_EQ(count("murvo:hotkey"), before) << "the old code still fires the hotkey";

  remap.restore();
  EXPECT_EQ(call("unregister_selection_transform_hotkey").value, nullptr);
  EXPECT_EQ(call("unregister_global_hotkey").value, nullptr);
}

}  // namespace
}  // namespace murvo::testing
