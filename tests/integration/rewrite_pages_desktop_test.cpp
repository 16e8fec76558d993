// The selected-text rewrite, the preview page and the indicator page on the real application path
// under the private desktop: the fake backend on loopback, the test X client as the application
// the user works in, the page probed through the harness.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "fake-backend/fake_backend.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "rewrite-test-session";
// the title names an application of the app map, so the picker gives its reason
constexpr const char* kClientTitle = "notes.txt - Slack";
// Pressed through XTEST as separate keys. This list and the "Ctrl+Shift+E" strings in SetUp and in
// the slot waits name the same combination, so change them together.
const std::vector<std::string> kSelectionHotkey = {"Control_L", "Shift_L", "e"};

// Gives each test its own fake backend, home folder and application process, signed in and with
// the selection rewrite switched on. Tests drive the application from outside with key presses and
// harness calls, then observe it in three places: the page through probe(), the requests the
// backend recorded, and the text and clipboard of an X client.
class RewriteAndPages : public ::testing::Test {
 protected:
  using Json = FakeBackend::J;

  void SetUp() override {
    // Stored before the process starts, so the token is there when the page first looks for a
    // session.
    ASSERT_TRUE(store_session_token(kToken));
    home_ = private_home("murvo-rewrite-pages");
    harness_ = std::make_unique<HarnessClient>(private_home_env(home_));
    ASSERT_TRUE(harness_->wait_ready()) << harness_->stderr_text();
    OJson settings = {{"backendUrl", backend_.url()}, {"outputLanguage", "English"}};
    OJson windowAware = {{"enabled", true}, {"selectionTransformEnabled", true}, {"selectionTransformHotkey", "Ctrl+Shift+E"}};
    // the page writes its own record first; ours goes over it, and the page starts again with it
    auto seeded = eval(seed_settings_script(
        settings, "localStorage.setItem('murvo.windowAwareSettings.v1', JSON.stringify(" + windowAware.dump() +
                      "));\n"
                      "setTimeout(() => location.reload(), 0);\n"));
    // The script's answer arrives although the script reloads the page, because setTimeout puts
    // the reload off until the script has returned.
    ASSERT_TRUE(seeded && seeded->ok) << (seeded ? seeded->error : harness_->stderr_text());
    backend_.reset();
    ASSERT_TRUE(eventually([&] { return requested("GET", "/api/auth/session"); }, 30000))
        << "not signed in against the fake backend; log:\n" << harness_->stderr_text();
  }
  void TearDown() override {
    // The process goes first: it runs on the token and the home folder that the next two steps
    // take away.
    harness_.reset();
    clear_session_token();
    std::system(("rm -rf " + home_).c_str());
  }

  // Runs a probe in a window's page once that page has loaded.
  std::optional<HarnessAnswer> eval(const std::string& body, const std::string& window = "main") {
    return harness_->eval_loaded(body, window, 30s);
  }
  // Folds a missing answer and a failed script into a null value. Null equals none of the expected
  // values, so a poll simply tries again while a page is still loading. Absence checks therefore
  // compare with true: a failed probe must not pass for a closed picker.
  OJson probe(const std::string& body, const std::string& window = "main") {
    auto a = eval(body, window);
    return a && a->ok ? a->value : OJson();
  }

  // Looks through all recorded requests for an exact method and path. It says that a request
  // happened at some time, not how often or when; transform_requests() counts.
  bool requested(const std::string& method, const std::string& path) {
    for (const auto& r : backend_.requests())
      if (r.value("method", "") == method && r.value("path", "") == path) return true;
    return false;
  }

  // Asks the application, not the X server, which window is active, since the application's view
  // is the one these tests depend on.
  bool client_in_front() {
    auto c = harness_->call("get_active_window_context");
    return c && c->ok && c->value.is_object() && c->value["rawTitle"] == kClientTitle;
  }

  // The selection hotkey, pressed and released once the app holds it: the page registers it
  // after it starts (and listens before that), so the slot being ours is what a press needs.
  void press_selection_hotkey() {
    OJson slots;
    ASSERT_TRUE(harness_->wait_hotkey_slot("selection", "Ctrl+Shift+E", &slots))
        << "the page never registered the selection hotkey; slots " << slots.dump() << "; log:\n" << harness_->stderr_text();
    // Events pile up over a test, so the wait is relative to the count before the press. With 2
    // events already heard, the next press and release are complete at 4.
    auto before = harness_->events_named("murvo:selection-hotkey").size();
    xtest_keys(kSelectionHotkey, true);
    xtest_keys(kSelectionHotkey, false);
    ASSERT_TRUE(harness_->wait_event_count("murvo:selection-hotkey", before + 2))
        << "the selection hotkey's press and release were not both heard; log:\n" << harness_->stderr_text();
  }

  // The client in front with this selection and the user's own clipboard text.
  void client_with_selection(XClientProcess& client, const std::string& clip, const std::string& selected) {
    // Each step is acknowledged before the next is sent, so the hotkey cannot reach a client that
    // has no selection yet or is not in front.
    client.send("own", clip);
    ASSERT_TRUE(client.wait_for("owned"));
    client.send("select", selected);
    ASSERT_TRUE(client.wait_for("selected"));
    client.send("activate");
    ASSERT_TRUE(eventually([&] { return client_in_front(); }, 10000));
  }

  // Waits for the picker to quote this selection.
  bool picker_shows(const std::string& selection) {
    return eventually(
        [&] {
          // An absent picker yields an empty string and a failed probe yields null; the type check
          // keeps get() from throwing on the null. The curly quotes belong to the text the page
          // shows.
          auto quoted = probe("return document.querySelector('.rewrite-picker__selection')?.textContent ?? '';");
          return quoted.is_string() && quoted.get<std::string>() == "“" + selection + "”";
        },
        20000);
  }

  bool picker_closed() {
    return eventually([&] { return probe("return document.querySelector('.rewrite-picker') === null;") == true; }, 10000);
  }

  // The client answers with a JSON string, so parsing undoes the escapes. No answer within five
  // seconds looks the same as an empty field, which suits callers that poll for some expected
  // text.
  std::string field_of(XClientProcess& client) {
    client.send("text");
    auto t = client.wait_for("text", 5s);
    return t ? OJson::parse(*t).get<std::string>() : "";
  }

  // Needed where one test makes two rewrites: requested() would already be true from the first.
  std::size_t transform_requests() {
    std::size_t n = 0;
    for (const auto& r : backend_.requests())
      if (r.value("method", "") == "POST" && r.value("path", "") == "/api/desktop/transform") ++n;
    return n;
  }

  // A client that does not answer gives "<no answer>" rather than an empty string, so a failure
  // message tells a silent client from an empty clipboard.
  std::string clipboard(XClientProcess& client) {
    client.send("read-clipboard");
    auto got = client.wait_for("clipboard", 5s);
    return got ? OJson::parse(*got).get<std::string>() : std::string("<no answer>");
  }

  FakeBackend backend_;
  std::string home_;
  // Declared last and so destroyed first: should TearDown not have ended the process, it still
  // goes before the backend it talks to.
  std::unique_ptr<HarnessClient> harness_;
};

// The full round trip: the copy of the selection, the picker with its reason, the request, the
// paste into the client, and last the user's own clipboard text back in place.
TEST_F(RewriteAndPages, SelectionIsRewrittenPastedBackAndTheClipboardRestored) {
  XClientProcess client(kClientTitle);
  client.send("own", "ORIGINAL");
  ASSERT_TRUE(client.wait_for("owned"));
  client.send("select", "teh quick fox");
  ASSERT_TRUE(client.wait_for("selected"));
  client.send("activate");
  ASSERT_TRUE(eventually([&] { return client_in_front(); }, 10000));

  press_selection_hotkey();
  // Searches the dumped JSON, so a null from a failed probe becomes the text "null" and just does
  // not match.
  ASSERT_TRUE(eventually([&] { return probe("return document.querySelector('.rewrite-picker')?.textContent ?? '';").dump().find("teh quick fox") != std::string::npos; }, 20000))
      << "no picker with the selection; log:\n" << harness_->stderr_text();
  auto picker = probe("return document.querySelector('.rewrite-picker').textContent;").get<std::string>();
  EXPECT_NE(picker.find("Because you're in Slack"), std::string::npos) << picker;
  // querySelector returns the first match in document order, so this also checks that the
  // suggestion for Slack leads the chips.
  EXPECT_EQ(probe("return document.querySelector('.rewrite-picker [data-preset]').textContent;"), "Slack / DM");

  // The answer says only that the click was delivered; the request follows on its own, hence the
  // wait after it.
  ASSERT_EQ(probe("document.querySelector('.rewrite-picker [data-preset=\"polish\"]').click(); return true;"), true);
  ASSERT_TRUE(eventually([&] { return requested("POST", "/api/desktop/transform"); }, 20000));
  for (const auto& r : backend_.requests()) {
    if (r.value("path", "") != "/api/desktop/transform") continue;
    // The target language is the outputLanguage seeded in SetUp. Both sides are parsed, so spacing
    // and escapes in the body make no difference.
    EXPECT_EQ(Json::parse(r.value("body", "{}")), Json::parse(R"({"preset_id":"polish","text":"teh quick fox","target_language":"English"})"));
  }

  std::string field;
  ASSERT_TRUE(eventually(
      [&] {
        client.send("text");
        auto t = client.wait_for("text", 5s);
        field = t ? OJson::parse(*t).get<std::string>() : "";
        return field.find("The quick fox.") != std::string::npos;
      },
      20000))
      << "the rewrite never reached the client; field: " << field;
  std::string clip;
  // Polled, because the clipboard has to carry the rewrite for the paste before the old text can
  // return. The lambda keeps the last value read for the failure message.
  EXPECT_TRUE(eventually([&] { return (clip = clipboard(client)) == "ORIGINAL"; }, 20000)) << clip;
  EXPECT_TRUE(eventually([&] { return probe("return document.querySelector('.rewrite-picker') === null;") == true; }, 10000));
}

TEST_F(RewriteAndPages, ABlankSelectionOpensNothingAndKeepsTheClipboard) {
  XClientProcess client(kClientTitle);
  client.send("own", "KEEP");
  ASSERT_TRUE(client.wait_for("owned"));
  client.send("select", "");
  ASSERT_TRUE(client.wait_for("selected"));
  client.send("activate");
  ASSERT_TRUE(eventually([&] { return client_in_front(); }, 10000));

  press_selection_hotkey();
  // the copy reaches the client and clears the clipboard; the page then puts the saved text back
  ASSERT_TRUE(client.wait_for("copied", 20s));
  std::string clip;
  // The wait for "copied" gives this check its meaning: before the copy the clipboard still holds
  // "KEEP" untouched, and the poll would pass at once.
  EXPECT_TRUE(eventually([&] { return (clip = clipboard(client)) == "KEEP"; }, 20000)) << clip;
  // Asked once and not polled, since the page has finished with the selection by the time the
  // saved text is back.
  EXPECT_EQ(probe("return document.querySelector('.rewrite-picker') === null;"), true);
  EXPECT_FALSE(requested("POST", "/api/desktop/transform"));
}

TEST_F(RewriteAndPages, ARewriteClosedWhileRunningLeavesTheNextPickerWorking) {
  XClientProcess client(kClientTitle);
  client_with_selection(client, "ORIGINAL", "teh first one");
  // the first rewrite never answers: it is still running when the picker closes
  backend_.script(Json::array({Json{{"stall", "headers"}}}), "POST /api/desktop/transform");

  press_selection_hotkey();
  ASSERT_TRUE(picker_shows("teh first one")) << "no picker with the first selection; log:\n" << harness_->stderr_text();
  ASSERT_EQ(probe("document.querySelector('.rewrite-picker [data-preset=\"polish\"]').click(); return true;"), true);
  ASSERT_TRUE(eventually([&] { return transform_requests() == 1; }, 20000));
  // Closing before this text appears would test an idle picker instead of one with a rewrite under
  // way.
  ASSERT_TRUE(eventually([&] { return probe("return document.querySelector('.rewrite-picker__outcome')?.textContent ?? '';") == "Rewriting…"; }, 10000));
  ASSERT_EQ(probe("document.querySelector('.rewrite-picker button[aria-label=\"Close\"]').click(); return true;"), true);
  ASSERT_TRUE(picker_closed());
  std::string clip;
  // The close alone must give the clipboard back, as the stalled rewrite never gets as far as a
  // paste.
  EXPECT_TRUE(eventually([&] { return (clip = clipboard(client)) == "ORIGINAL"; }, 20000)) << "after the close: " << clip;

  client.send("select", "adn the second one");
  ASSERT_TRUE(client.wait_for("selected"));
  press_selection_hotkey();
  ASSERT_TRUE(picker_shows("adn the second one")) << "no picker with the second selection; log:\n" << harness_->stderr_text();
  // The new picker starts clean: "Rewriting…" from the closed one must not carry over, nor may its
  // disabled chips.
  EXPECT_EQ(probe("return document.querySelector('.rewrite-picker__outcome').textContent;"), "");
  EXPECT_EQ(probe("return [...document.querySelectorAll('.rewrite-picker [data-preset]')].filter((b) => b.disabled).length;"), 0)
      << "the chips stayed disabled after the closed rewrite";
  ASSERT_EQ(probe("document.querySelector('.rewrite-picker [data-preset=\"shorter\"]').click(); return true;"), true);
  std::string field;
  EXPECT_TRUE(eventually([&] { return (field = field_of(client)).find("And the second one.") != std::string::npos; }, 20000))
      << "the second rewrite never reached the client; field: " << field;
  // One stalled request and one answered one; a retry of the closed rewrite would make it three.
  EXPECT_EQ(transform_requests(), 2u);
  EXPECT_TRUE(eventually([&] { return (clip = clipboard(client)) == "ORIGINAL"; }, 20000)) << "after the paste: " << clip;
  EXPECT_TRUE(picker_closed());
  // The field holds the second rewrite alone, so nothing of "teh first one" was pasted late.
  EXPECT_EQ(field.find("first"), std::string::npos) << field;
}

TEST_F(RewriteAndPages, ADoublePressOfTheSelectionHotkeyKeepsTheUsersClipboard) {
  XClientProcess client(kClientTitle);
  client_with_selection(client, "ORIGINAL", "teh quick fox");
  OJson slots;
  ASSERT_TRUE(harness_->wait_hotkey_slot("selection", "Ctrl+Shift+E", &slots)) << slots.dump();
  // The second press comes once the first copy reached the client, while the page still waits
  // to read it back (and once the first release was heard: a press before that is the same key
  // still held).
  auto before = harness_->events_named("murvo:selection-hotkey").size();
  // The keys are sent by hand because the second press has to fall at a chosen moment. Both waits
  // count from the same start: with none heard before, the first press and release make 2 and the
  // second pair makes 4.
  xtest_keys(kSelectionHotkey, true);
  xtest_keys(kSelectionHotkey, false);
  ASSERT_TRUE(harness_->wait_event_count("murvo:selection-hotkey", before + 2)) << "log:\n" << harness_->stderr_text();
  ASSERT_TRUE(client.wait_for("copied", 20s)) << "the first press never copied";
  xtest_keys(kSelectionHotkey, true);
  xtest_keys(kSelectionHotkey, false);
  ASSERT_TRUE(harness_->wait_event_count("murvo:selection-hotkey", before + 4)) << "log:\n" << harness_->stderr_text();
  EXPECT_TRUE(client.wait_for("copied", 20s)) << "the second press never copied";
  ASSERT_TRUE(picker_shows("teh quick fox")) << "log:\n" << harness_->stderr_text();

  ASSERT_EQ(probe("document.querySelector('.rewrite-picker button[aria-label=\"Close\"]').click(); return true;"), true);
  ASSERT_TRUE(picker_closed());
  std::string clip;
  // At the second press the clipboard no longer holds the user's text but what the first copy did
  // to it. Saving that as the text to restore would lose "ORIGINAL", which is what this catches.
  EXPECT_TRUE(eventually([&] { return (clip = clipboard(client)) == "ORIGINAL"; }, 20000)) << clip;
  EXPECT_FALSE(requested("POST", "/api/desktop/transform"));
}

// The user goes to another program and copies there while the picker is open: closing the picker
// gives back nothing over that copy.
TEST_F(RewriteAndPages, ClosingThePickerKeepsWhatTheUserCopiedMeanwhile) {
  XClientProcess client(kClientTitle);
  client_with_selection(client, "ORIGINAL", "teh quick fox");
  press_selection_hotkey();
  ASSERT_TRUE(picker_shows("teh quick fox")) << "log:\n" << harness_->stderr_text();

  // Takes the clipboard without being activated, so the picker stays open and ownership is all
  // that changes.
  XClientProcess other("another program");
  other.send("own", "THE USER'S NEW COPY");
  ASSERT_TRUE(other.wait_for("owned"));
  // Taken before the click, so the restore's answer cannot slip by between the click and the wait,
  // and no earlier answer counts.
  auto from = harness_->event_count();
  ASSERT_EQ(probe("document.querySelector('.rewrite-picker button[aria-label=\"Close\"]').click(); return true;"),
            true);
  ASSERT_TRUE(picker_closed());
  // the give-back has looked at the clipboard once the page's restore step has answered
  const OJson restored = {{"window", "main"}, {"cmd", "selection_transform_restore_clipboard"}, {"ok", true}};
  ASSERT_TRUE(harness_->wait_event_from(from, "harness:page-answer", restored, 20s))
      << "the page never gave the clipboard back; events:\n"
      << harness_->describe_events(from);
  // Read through the first client, though the second one owns it: the clipboard is shared, so any
  // client sees the current text. Reading it before the restore step has answered would prove
  // nothing.
  EXPECT_EQ(clipboard(client), "THE USER'S NEW COPY");
  EXPECT_FALSE(requested("POST", "/api/desktop/transform"));
}

TEST_F(RewriteAndPages, PreviewShowsItsTextHidesOnEscapeAndPastesIntoTheClient) {
  XClientProcess client(kClientTitle);
  client.send("activate");
  ASSERT_TRUE(eventually([&] { return client_in_front(); }, 10000));
  XProbe x;
  // A window that cannot be found counts as not mapped, so hiding the preview and destroying it
  // both satisfy the checks.
  auto preview_mapped = [&] {
    auto w = x.find_one("Murvo preview");
    return w && w->mapped;
  };

  auto shown = harness_->call("murvo_show_preview_window", {{"text", "Preview text ✓"}});
  ASSERT_TRUE(shown && shown->ok) << (shown ? shown->error : "");
  ASSERT_TRUE(eventually([&] { return probe("return document.querySelector('.preview__text')?.textContent ?? '';", "preview") == "Preview text ✓"; }, 20000));
  ASSERT_TRUE(eventually(preview_mapped, 10000));
  // Key presses go to whichever window has the focus. Sent any earlier, Escape could land in the
  // client and leave the preview up.
  ASSERT_TRUE(eventually([&] { return probe("return document.hasFocus();", "preview") == true; }, 10000));
  xtest_keys({"Escape"}, true);
  xtest_keys({"Escape"}, false);
  EXPECT_TRUE(eventually([&] { return !preview_mapped(); }, 10000)) << "Escape left the preview up";

  // Puts the client in front again before the second preview opens, since that is where Paste has
  // to deliver its text.
  client.send("activate");
  ASSERT_TRUE(eventually([&] { return client_in_front(); }, 10000));
  shown = harness_->call("murvo_show_preview_window", {{"text", "pasted from the preview"}});
  ASSERT_TRUE(shown && shown->ok);
  ASSERT_TRUE(eventually([&] { return probe("return document.querySelector('.preview__text')?.textContent ?? '';", "preview") == "pasted from the preview"; }, 20000));
  // Without a button labelled exactly "Paste" the script throws, probe() returns null and the
  // assertion fails here rather than at the later wait.
  ASSERT_EQ(probe("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Paste').click(); return true;", "preview"), true);
  std::string field;
  EXPECT_TRUE(eventually(
      [&] {
        client.send("text");
        auto t = client.wait_for("text", 5s);
        field = t ? OJson::parse(*t).get<std::string>() : "";
        return field.find("pasted from the preview") != std::string::npos;
      },
      20000))
      << "field: " << field << "; preview status: " << probe("return document.querySelector('.preview__status')?.textContent ?? '';", "preview");
  // Checked once: the text has reached the client, so the preview must already have made way for
  // it.
  EXPECT_FALSE(preview_mapped());
}

TEST_F(RewriteAndPages, IndicatorShowsTheBarsArcsAndBurstOfThePhases) {
  struct Phase {
    const char* name;
    const char* selector;
    int count;
  };
  for (const Phase& p : {Phase{"recording", ".indicator-bar", 5}, Phase{"processing", ".indicator-arc", 3}, Phase{"done", ".indicator-dot", 16}}) {
    auto set = harness_->call("murvo_set_recording_indicator_phase", {{"phase", p.name}});
    ASSERT_TRUE(set && set->ok) << p.name << ": " << (set ? set->error : "");
    // Reads the phase and the number of shapes in one script, so both describe the same moment.
    // Asked separately, a new phase name could be paired with the old shapes. For "recording" the
    // answer is ["recording", 5], and null while the page has no indicator.
    std::string probe_text = std::string("const s = document.querySelector('.recording-indicator');\n") +
                             "return s ? [s.dataset.phase, s.querySelectorAll('" + p.selector + "').length] : null;";
    OJson seen;
    EXPECT_TRUE(eventually([&] { return (seen = probe(probe_text, "recording-indicator")) == OJson::array({p.name, p.count}); }, 20000))
        << p.name << ": " << seen.dump();
  }
  // the page itself is transparent: the compositor decides what shows through
  EXPECT_EQ(probe("return getComputedStyle(document.body).backgroundColor;", "recording-indicator"), "rgba(0, 0, 0, 0)");
  // Runs after the loop's last phase, "done", the one that draws dots. The offset must carry its
  // unit, as a bare number is not a length in CSS.
  auto dot = probe("return document.querySelector('.indicator-dot').style.getPropertyValue('--dx');", "recording-indicator");
  EXPECT_TRUE(dot.is_string() && dot.get<std::string>().ends_with("px")) << dot.dump();
}

}  // namespace
}  // namespace murvo::testing
