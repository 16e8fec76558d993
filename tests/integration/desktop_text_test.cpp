// Desktop text I/O on the real back ends, against the test X client, with or without a window
// manager (the suite runs under both).
#include <gtest/gtest.h>

#include <thread>

#include "support/desktop_tools.h"
#include "support/harness_client.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMainTitle = "Murvo — Voice Typing";
constexpr const char* kClientTitle = "Notes ✓ — test client";

class DesktopText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harness_ = new HarnessClient();
    ASSERT_TRUE(harness_->wait_ready()) << harness_->stderr_text();
    // The page sets up its own hotkeys as it starts (the default dictation hotkey registers
    // under any window manager): ours come after its start, or it would undo them.
    ASSERT_TRUE(harness_->wait_page_hotkeys()) << harness_->stderr_text();
    auto state = harness_->call("get_desktop_integration_state", {{"configuredHotkey", kDefaultDictationHotkey}});
    ASSERT_TRUE(state && state->ok && state->value["globalHotkey"]["registered"] == true)
        << (state ? state->value.dump() : harness_->stderr_text());
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }

  HarnessClient& h() { return *harness_; }

  HarnessAnswer call(const std::string& cmd, const OJson& args = OJson::object()) {
    auto a = h().call(cmd, args);
    EXPECT_TRUE(a) << cmd << " gave no answer; " << h().stderr_text();
    return a ? *a : HarnessAnswer{};
  }

  OJson context() { return call("get_active_window_context").value; }

  // Waits until the harness reports this title in front.
  bool wait_front(const std::string& title) {
    auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto c = context();
      if (c.is_object() && c["rawTitle"] == title) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  void focus_client(XClientProcess& client) {
    client.send("activate");
    ASSERT_TRUE(wait_front(kClientTitle)) << context().dump();
  }
  void focus_main(XClientProcess& client) {
    client.send("activate-title", kMainTitle);
    ASSERT_EQ(client.wait_for("activating-other"), "");
    ASSERT_TRUE(wait_front(kMainTitle)) << context().dump();
  }

  // Puts the clipboard the snapshot took back; the client then reads its earlier text there.
  void restore_clipboard(XClientProcess& client, const OJson& snapshot) {
    auto restored = call("selection_transform_restore_clipboard", {{"previous", snapshot}});
    ASSERT_TRUE(restored.ok) << restored.error;
    client.send("read-clipboard");
    auto clip = client.wait_for("clipboard");
    ASSERT_TRUE(clip);
    EXPECT_EQ(nlohmann::json::parse(*clip), "earlier clipboard ✓");
  }

  static HarnessClient* harness_;
};
HarnessClient* DesktopText::harness_ = nullptr;

std::vector<OJson> payloads(HarnessClient& h, const std::string& event) {
  std::vector<OJson> out;
  for (auto& p : h.events_named(event)) out.push_back(p);
  return out;
}

TEST_F(DesktopText, HeldHotkeyGivesOnePressAndOneRelease) {
  ASSERT_EQ(call("register_global_hotkey", {{"accelerator", "Ctrl+Shift+K"}}).value, nullptr);
  auto before = payloads(h(), "murvo:hotkey").size();
  xtest_keys({"Control_L", "Shift_L", "k"}, true);
  std::this_thread::sleep_for(1s);  // held long enough for the key to auto-repeat
  xtest_keys({"Control_L", "Shift_L", "k"}, false);
  ASSERT_TRUE(h().wait_event_count("murvo:hotkey", before + 2));
  // A short press after it: the events arrive in order, so anything the held key still gave
  // would stand before this press's two.
  xtest_keys({"Control_L", "Shift_L", "k"}, true);
  xtest_keys({"Control_L", "Shift_L", "k"}, false);
  ASSERT_TRUE(h().wait_event_count("murvo:hotkey", before + 4));
  auto events = payloads(h(), "murvo:hotkey");
  EXPECT_EQ(std::vector<OJson>(events.begin() + before, events.end()),
            (std::vector<OJson>{"pressed", "released", "pressed", "released"}));
  EXPECT_EQ(call("unregister_global_hotkey").value, nullptr);
}

TEST_F(DesktopText, CombinationHeldElsewhereIsRefused) {
  XClientProcess other(kClientTitle);
  other.send("grab", "j");
  ASSERT_TRUE(other.wait_for("grabbed"));
  auto answer = call("register_global_hotkey", {{"accelerator", "Ctrl+Shift+J"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error.starts_with("Could not register hotkey Ctrl+Shift+J: ")) << answer.error;
  EXPECT_GT(answer.error.size(), std::string("Could not register hotkey Ctrl+Shift+J: ").size());
}

TEST_F(DesktopText, SelectionHotkeyEqualToDictationIsRefusedAndDictationStillFires) {
  ASSERT_EQ(call("register_global_hotkey", {{"accelerator", "Ctrl+Shift+L"}}).value, nullptr);
  auto refused = call("register_selection_transform_hotkey", {{"accelerator", "ctrl+shift+l"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.error.starts_with("Could not register selection-transform hotkey ctrl+shift+l: "))
      << refused.error;
  auto before = payloads(h(), "murvo:hotkey").size();
  xtest_keys({"Control_L", "Shift_L", "l"}, true);
  xtest_keys({"Control_L", "Shift_L", "l"}, false);
  ASSERT_TRUE(h().wait_event_count("murvo:hotkey", before + 2));
  auto events = payloads(h(), "murvo:hotkey");
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events[before], "pressed");
  EXPECT_EQ(events[before + 1], "released");
  EXPECT_TRUE(h().events_named("murvo:selection-hotkey").empty());
  EXPECT_EQ(call("unregister_global_hotkey").value, nullptr);
}

TEST_F(DesktopText, PasteLandsInTheWindowThatHadTheFocusBeforeMain) {
  XClientProcess client(kClientTitle);
  focus_client(client);
  focus_main(client);  // "main" loses nothing yet; the client lost the focus to it
  focus_client(client);
  focus_main(client);  // now "main" lost the focus to the client once, and is in front again

  auto answer = call("paste_into_active_window", {{"text", "héllo wörld ✓"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  auto pasted = client.wait_for("pasted");
  ASSERT_TRUE(pasted);
  EXPECT_EQ(nlohmann::json::parse(*pasted), "héllo wörld ✓");
  EXPECT_EQ(context()["rawTitle"], kClientTitle);

  // the text stays on the clipboard
  client.send("read-clipboard");
  auto clip = client.wait_for("clipboard");
  ASSERT_TRUE(clip);
  EXPECT_EQ(nlohmann::json::parse(*clip), "héllo wörld ✓");
}

TEST_F(DesktopText, SelectionIsReadAndTheEarlierClipboardRestored) {
  XClientProcess client(kClientTitle);
  client.send("own", "earlier clipboard ✓");
  ASSERT_TRUE(client.wait_for("owned"));
  auto snapshot = call("selection_transform_snapshot_clipboard");
  ASSERT_TRUE(snapshot.ok) << snapshot.error;
  EXPECT_EQ(snapshot.value, "earlier clipboard ✓");

  client.send("select", "the selected words");
  ASSERT_TRUE(client.wait_for("selected"));
  focus_client(client);
  auto read = call("selection_transform_read_selection");
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, "the selected words");
  // the copy chord reached the client (the hotkey service holds no grab over it)
  EXPECT_TRUE(client.wait_for("copied"));

  ASSERT_NO_FATAL_FAILURE(restore_clipboard(client, snapshot.value));
}

// A program that takes the clipboard well after the copy chord (a large document, a busy machine)
// is waited for; one that never copies reads as nothing selected, and the earlier text goes back.
TEST_F(DesktopText, SlowCopyIsReadAndNoCopyReadsBlankWithTheClipboardRestored) {
  struct Case {
    const char* name;
    const char* mode;
    std::optional<std::string> delay;
    const char* reply;  // the client's line for the chord
    const char* selection;
  };
  const Case cases[] = {
      {"copied 300 ms after the chord", "copy-after", "300", "copy-pending", "words of a slow program"},
      {"never copied", "copy-never", std::nullopt, "copy-left-out", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XClientProcess client(kClientTitle);
    client.send(c.mode, c.delay);
    ASSERT_TRUE(client.wait_for("copy-mode"));
    client.send("own", "earlier clipboard ✓");
    ASSERT_TRUE(client.wait_for("owned"));
    auto snapshot = call("selection_transform_snapshot_clipboard");
    ASSERT_TRUE(snapshot.ok) << snapshot.error;
    client.send("select", "words of a slow program");
    ASSERT_TRUE(client.wait_for("selected"));
    focus_client(client);

    auto read = call("selection_transform_read_selection");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value, OJson(c.selection));
    EXPECT_TRUE(client.wait_for(c.reply));  // the chord reached the client either way

    ASSERT_NO_FATAL_FAILURE(restore_clipboard(client, snapshot.value));
  }
}

TEST_F(DesktopText, CopyChordReachesTheClientWhileTheSelectionHotkeyIsHeld) {
  XClientProcess client(kClientTitle);
  client.send("select", "words under the hotkey");
  ASSERT_TRUE(client.wait_for("selected"));
  focus_client(client);
  ASSERT_EQ(call("register_selection_transform_hotkey", {{"accelerator", "Ctrl+Shift+E"}}).value, nullptr);
  auto before = payloads(h(), "murvo:selection-hotkey").size();
  xtest_keys({"Control_L", "Shift_L", "e"}, true);
  ASSERT_TRUE(h().wait_event_count("murvo:selection-hotkey", before + 1));
  ASSERT_EQ(payloads(h(), "murvo:selection-hotkey").size(), before + 1);

  // the hotkey is still down while the copy chord goes out
  auto read = call("selection_transform_read_selection");
  xtest_keys({"Control_L", "Shift_L", "e"}, false);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, "words under the hotkey");
  ASSERT_TRUE(h().wait_event_count("murvo:selection-hotkey", before + 2));
  auto events = payloads(h(), "murvo:selection-hotkey");
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events[before], "pressed");
  EXPECT_EQ(events[before + 1], "released");
  EXPECT_EQ(call("unregister_selection_transform_hotkey").value, nullptr);
}

TEST_F(DesktopText, ActiveWindowContextNamesTheClientProgramAndTitle) {
  XClientProcess client(kClientTitle);
  focus_client(client);
  auto c = context();
  EXPECT_EQ(c.dump(), OJson({{"appKey", "unknown"},
                             {"matchedBy", "process"},
                             {"rawProcess", "murvo-test-xclient"},
                             {"rawBundle", nullptr},
                             {"rawTitle", kClientTitle},
                             {"confidence", "high"}})
                          .dump());
}

TEST_F(DesktopText, ActiveWindowContextOfMainDescribesThisProcess) {
  XClientProcess client(kClientTitle);
  focus_main(client);
  auto c = context();
  EXPECT_EQ(c["rawProcess"], "murvo-harness");
  EXPECT_EQ(c["matchedBy"], "process");
}

}  // namespace
}  // namespace murvo::testing
