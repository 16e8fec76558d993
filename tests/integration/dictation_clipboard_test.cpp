// Dictations started by the hotkey whose text the page itself copies, long after any click: the
// "clipboard" output with the native copy off, and the copy after a direct paste that failed.
// The real application path under the private desktop, the fake backend on loopback, a tone
// played into the microphone, the X clipboard read by another client.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fake-backend/fake_backend.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/sound_server.h"
#include "support/x11_probe.h"

// after gtest: Xlib defines None
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "clipboard-test-session";
constexpr const char* kSpoken = "copied after the hotkey";
constexpr const char* kIndicatorTitle = "Murvo recording";
constexpr const char* kClipboardError = "Murvo couldn't access the clipboard";
constexpr const char* kPasteFallback =
    "Couldn't type into the active app — copied to clipboard and showing the preview instead.";

// Every text the page shows, kept from the moment this runs: notices go away on their own.
constexpr const char* kWatchTexts = R"JS(
window.__shown = new Set();
const note = () => { for (const line of document.body.innerText.split('\n')) if (line.trim()) window.__shown.add(line.trim()); };
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
note();
return true;
)JS";

// No key of the layout types "v": the paste's Ctrl+V cannot be sent. The layout comes back at the end.
class NoVKey {
 public:
  NoVKey() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    XDisplayKeycodes(display_, &min_, &max_);
    int count = max_ - min_ + 1;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_), count, &per_code_);
    for (int code = min_; code <= max_; ++code) {
      KeySym* row = map + (code - min_) * per_code_;
      bool types_v = false;
      for (int i = 0; i < per_code_; ++i) types_v |= row[i] == XK_v || row[i] == XK_V;
      if (!types_v) continue;
      saved_.emplace_back(code, std::vector<KeySym>(row, row + per_code_));
      std::vector<KeySym> none(static_cast<std::size_t>(per_code_), NoSymbol);
      XChangeKeyboardMapping(display_, code, per_code_, none.data(), 1);
    }
    XFree(map);
    XSync(display_, False);
  }
  ~NoVKey() {
    if (display_ == nullptr) return;
    for (auto& [code, row] : saved_) XChangeKeyboardMapping(display_, code, per_code_, row.data(), 1);
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  bool ok() const { return !saved_.empty(); }

 private:
  Display* display_;
  int min_ = 0, max_ = 0, per_code_ = 0;
  std::vector<std::pair<int, std::vector<KeySym>>> saved_;
};

class DictationClipboard : public ::testing::Test {
 protected:
  using Json = FakeBackend::J;

  void SetUp() override {
    Json reply = {{"status", 200},
                  {"json",
                   {{"text", kSpoken},
                    {"provider", "fake-backend"},
                    {"timings", {{"stt_ms", 0}, {"metering_ms", 0}, {"post_pass_ms", 0}, {"history_ms", 0}, {"total_ms", 0}}}}}};
    backend_.set_default(reply, "POST /api/desktop/transcribe");
    ASSERT_TRUE(store_session_token(kToken));
    home_ = private_home("murvo-dictation-clipboard");
    tone_ = home_ + "/tone.wav";
    ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 1 -b 16 " + tone_ + " synth 1.5 sine 1000 vol 0.5").c_str()), 0);
  }
  void TearDown() override {
    clear_session_token();
    std::system(("rm -rf " + home_).c_str());
  }

  // Starts the app with these output settings, signed in and ready.
  void start(const OJson& output) {
    harness_ = std::make_unique<HarnessClient>(private_home_env(home_));
    ASSERT_TRUE(harness_->wait_ready()) << harness_->stderr_text();
    // the account's synced settings say the same, so signing in changes nothing (and leaves no
    // sync error in the notice's place)
    backend_.set_default({{"status", 200},
                          {"json",
                           {{"settings",
                             {{"mode", "clean_writing"},
                              {"input_language", "auto"},
                              {"output_language", "en"},
                              {"paste_behavior", output.at("pasteBehavior")},
                              {"auto_copy", false},
                              {"hotkey", kDefaultDictationHotkey}}}}}},
                         "GET /api/desktop/settings");
    OJson settings = output;
    settings["backendUrl"] = backend_.url();
    settings["hotkeyBehavior"] = "toggle";
    // the page writes its own record first; ours goes over it, and the page starts again with it
    backend_.reset();
    ASSERT_TRUE(harness_->restart_page_with_settings(settings)) << "the page never started again; log:\n" << harness_->stderr_text();
    ASSERT_TRUE(eventually([&] { return requested("GET", "/api/auth/session") && requested("GET", "/ready"); }, 30000))
        << "not signed in against the fake backend; log:\n" << harness_->stderr_text();
    auto watching = eval(kWatchTexts);
    ASSERT_TRUE(watching && watching->ok) << (watching ? watching->error : "");
  }

  std::optional<HarnessAnswer> eval(const std::string& body) { return harness_->eval_loaded(body, "main", 30s); }

  bool requested(const std::string& method, const std::string& path) {
    for (const auto& r : backend_.requests())
      if (r.value("method", "") == method && r.value("path", "") == path) return true;
    return false;
  }

  // One toggle dictation by the hotkey: press, the tone, press again.
  void dictate() {
    XProbe probe;
    auto indicator_shown = [&] {
      auto w = probe.find_one(kIndicatorTitle);
      return w && w->mapped;
    };
    ASSERT_TRUE(eventually([] { return recording_streams() == 0; }, 15000)) << "microphone open before the press";
    // the page registers the hotkey as it starts (listening before it does): once the app holds
    // it, one press is heard
    OJson slots;
    ASSERT_TRUE(harness_->wait_hotkey_slot("dictation", kDefaultDictationHotkey, &slots))
        << "the page never registered its hotkey; slots " << slots.dump() << "; log:\n" << harness_->stderr_text();
    // signed in and the backend ready: the session's answer may land after its request was seen
    ASSERT_TRUE(eventually(
        [&] {
          auto gate = eval("return document.querySelector('[data-dictation-gate]')?.dataset.dictationGate ?? '';");
          return gate && gate->ok && gate->value == "open";
        },
        30000))
        << "dictation stayed blocked; log:\n" << harness_->stderr_text();
    xtest_keys(kDefaultDictationKeys, true);
    xtest_keys(kDefaultDictationKeys, false);
    ASSERT_TRUE(eventually([&] { return recording_streams() > 0 && indicator_shown(); }, 30000))
        << "no recording started; log:\n" << harness_->stderr_text();
    ASSERT_EQ(std::system(("paplay " + tone_).c_str()), 0);
    xtest_keys(kDefaultDictationKeys, true);
    xtest_keys(kDefaultDictationKeys, false);
  }

  // What the X clipboard holds once it holds our text (the reader asks again until then).
  std::string clipboard_once_it_holds(const std::string& wanted) {
    XClientProcess reader("clipboard reader");
    std::string last;
    eventually(
        [&] {
          reader.send("read-clipboard");
          auto got = reader.wait_for("clipboard", 5s);
          if (got) last = OJson::parse(*got).get<std::string>();
          return last == wanted;
        },
        40000);
    return last;
  }

  std::vector<std::string> shown_texts() {
    auto a = eval("return [...window.__shown];");
    if (!a || !a->ok) return {};
    return a->value.get<std::vector<std::string>>();
  }

  static bool any_contains(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }

  FakeBackend backend_;
  std::string home_, tone_;
  std::unique_ptr<HarnessClient> harness_;
};

TEST_F(DictationClipboard, ClipboardOutputWithTheNativeCopyOffLeavesTheTextOnTheClipboard) {
  start({{"pasteBehavior", "clipboard"}, {"autoCopy", false}});
  dictate();
  EXPECT_EQ(clipboard_once_it_holds(kSpoken), kSpoken) << "log:\n" << harness_->stderr_text();
  auto texts = shown_texts();
  EXPECT_FALSE(any_contains(texts, kClipboardError));
  EXPECT_FALSE(any_contains(texts, "Couldn't use the clipboard"));
  std::string all;
  for (const auto& t : texts) all += t + "\n";
  EXPECT_TRUE(any_contains(texts, "Copied to clipboard.")) << all;
  EXPECT_EQ(harness_->close_and_wait(), 0);
}

TEST_F(DictationClipboard, AFailedDirectPasteShowsTheFallbackAndCopies) {
  NoVKey no_v;
  ASSERT_TRUE(no_v.ok()) << "no key types v in this layout";
  start({{"pasteBehavior", "direct"}, {"autoCopy", false}});
  dictate();
  EXPECT_EQ(clipboard_once_it_holds(kSpoken), kSpoken);
  std::vector<std::string> texts;
  EXPECT_TRUE(eventually([&] { return any_contains(texts = shown_texts(), kPasteFallback); }, 20000))
      << ::testing::PrintToString(texts) << "\nlog:\n" << harness_->stderr_text();
  EXPECT_FALSE(any_contains(texts, kClipboardError));
  EXPECT_FALSE(any_contains(texts, "Couldn't use the clipboard"));
  EXPECT_EQ(harness_->close_and_wait(), 0);
}

}  // namespace
}  // namespace murvo::testing
