// What Murvo leaves on the clipboard outlives it where the desktop runs a clipboard manager: the
// test X client plays the manager, the real application path copies a transcript and then quits
// or restarts, and another client reads the clipboard afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "fake-backend/fake_backend.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

// The check mark is outside ASCII, so the text also has to keep its encoding through every
// hand-over.
constexpr const char* kTranscript = "a transcript to keep ✓";

// An X selection is served by the program that owns it, so copied text is lost with its owner
// unless a manager takes it over. Each case has its own manager, backend and home, and leaves
// Murvo by a different way out.
TEST(ClipboardManager, ACopiedTranscriptStaysAfterMurvoQuitsOrRestarts) {
  struct Case {
    const char* name;
    bool restart;
  };
  for (const Case& c : {Case{"quit", false}, Case{"restart for an update", true}}) {
    SCOPED_TRACE(c.name);
    XClientProcess manager("clipboard manager");
    manager.send("manage-clipboard");
    // The manager must be in place before Murvo starts, or there may be nobody to hand the text to
    // on exit.
    ASSERT_EQ(manager.wait_for("managing"), "");
    FakeBackend backend;
    backend.script({{{"status", 200}, {"body", OJson{{"text", kTranscript}}.dump()}}});
    const std::string home = private_home("murvo-clipboard-manager");
    HarnessClient h(private_home_env(home));
    ASSERT_TRUE(h.wait_ready()) << h.stderr_text();

    OJson args = {{"audioBase64", "UklGRiQAAABXQVZF"},
                  {"mimeType", "audio/wav"},
                  {"mode", "dictation"},
                  {"inputLanguage", nullptr},
                  {"targetLanguage", "en"},
                  {"copyToClipboard", true},
                  {"storeHistory", false},
                  {"backendUrl", backend.url()},
                  {"authToken", "tok"},
                  {"transcriptionModel", "auto"}};
    auto copied = h.call("transcribe_microphone_audio", args);
    ASSERT_TRUE(copied && copied->ok) << (copied ? copied->error : h.stderr_text());
    // Without a confirmed copy, the checks after the exit would say nothing about the hand-over.
    ASSERT_EQ(copied->value["copied"], true);

    std::optional<long> successor;
    if (c.restart) {
      h.send("murvo_restart_app");
      ASSERT_EQ(h.wait_exit(), 0) << h.stderr_text();
      h.adopt_successor();
      std::optional<HarnessAnswer> pid;
      // The new process needs time to come up, so short calls of 500 ms are repeated until one is
      // answered.
      ASSERT_TRUE(
          eventually([&] { return (pid = h.call("harness:pid", OJson::object(), "main", 500ms)).has_value(); }, 20000));
      successor = pid->value.get<long>();
    } else {
      ASSERT_EQ(h.close_and_wait(), 0) << h.stderr_text();
    }
    auto saved = manager.wait_for("saved");
    // The fallback text makes a missing answer fail as a plain mismatch instead of reading an
    // empty optional.
    EXPECT_EQ(saved ? OJson::parse(*saved) : OJson("<nothing saved>"), OJson(kTranscript)) << h.stderr_text();

    // A separate client asks, as a paste in another program would, so the manager's own report is
    // not the only evidence.
    XClientProcess reader("another program");
    reader.send("read-clipboard");
    auto clip = reader.wait_for("clipboard", 5s);
    EXPECT_EQ(clip ? OJson::parse(*clip) : OJson("<no answer>"), OJson(kTranscript));

    // The process that took over is ended by the pid it reported, before its home folder is
    // removed.
    if (successor) kill(static_cast<pid_t>(*successor), SIGTERM);
    std::system(("rm -rf " + home).c_str());
  }
}

}  // namespace
}  // namespace murvo::testing
