/*
 * Plays a 1000 Hz tone into an audio sink while the page records with its window hidden, then
 * checks what the page measured. The order matters: the page must be loaded before the window is
 * closed, and the player must be running before the probe script starts.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/harness_client.h"
#include "support/text_files.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

// Dictation starts from a hotkey while "main" is hidden: the web view must still record.
TEST(WebViewMedia, HiddenMainRecordsTheMicrophone) {
  // mkdtemp writes the final name into this array, so it can't be a string literal.
  char tmpl[] = "/tmp/murvo-media-test.XXXXXX";
  std::string home = mkdtemp(tmpl);
  std::string tone = home + "/tone.wav";
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 " + tone + " synth 6 sine 1000 vol 0.5").c_str()), 0);

  HarnessClient h({{"XDG_DATA_HOME", home + "/data"}});
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  XProbe x;
  std::optional<XWindowInfo> w;
  ASSERT_TRUE(eventually([&] { return (w = x.find_one("Murvo — Voice Typing")) && w->mapped; }));
  ASSERT_TRUE(eventually([&] {
    auto a = h.call("harness:eval", {{"script", "return document.readyState === 'complete' && location.protocol;"}});
    return a && a->ok && a->value == "murvo:";
  }, 10000));
  x.request_close(w->id);
  // Closing must only unmap the window; it still has to be found.
  ASSERT_TRUE(eventually([&] {
    auto now = x.find_one("Murvo — Voice Typing");
    return now && !now->mapped;
  }));

  pid_t player = fork();
  if (player == 0) {
    execlp("paplay", "paplay", "--device=test_sink", tone.c_str(), static_cast<char*>(nullptr));
    // Reached only if paplay can't start; _exit skips the test process's own exit handlers.
    _exit(127);
  }
  auto result = h.call("harness:eval", {{"script", read_file(std::string(MURVO_SOURCE_DIR) + "/tests/integration/probes/record_tone.js")}},
                       "main", std::chrono::seconds(20));
  // The player is stopped and reaped before the assertions, which could leave the test early.
  kill(player, SIGTERM);
  waitpid(player, nullptr, 0);
  ASSERT_TRUE(result) << h.stderr_text();
  ASSERT_TRUE(result->ok) << result->error;
  EXPECT_EQ(result->value["visibility"], "hidden");
  EXPECT_GT(result->value["size"].get<int>(), 1000);
  EXPECT_EQ(result->value["type"], "audio/mp4");  // what WebKitGTK records
  EXPECT_EQ(result->value["loudest"], 1000) << result->value.dump();
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace murvo::testing
