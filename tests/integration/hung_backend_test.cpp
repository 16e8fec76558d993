// A backend that takes every upload and never answers, while streaming dictation keeps sending
// chunks: the exchanges wait on the HTTP client's own thread, so the tray's command answers, the
// recording indicator hides itself on its timer and paste lands, as with no backend at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "common/base64.h"
#include "fake-backend/fake_backend.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/sni_watcher.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kClientTitle = "Notes — hung backend";
constexpr int kChunks = 40;

// A streaming chunk as the page sends it: 3 s of 16 kHz mono 16-bit WAV.
std::string chunk_base64() {
  constexpr std::uint32_t kData = 3 * 16000 * 2;
  std::vector<std::uint8_t> wav(44 + kData, 0);
  auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::memcpy(wav.data(), "RIFF", 4);
  put(4, 36 + kData, 4);
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 1, 2);
  put(24, 16000, 4);
  put(28, 32000, 4);
  put(32, 2, 2);
  put(34, 16, 2);
  std::memcpy(wav.data() + 36, "data", 4);
  put(40, kData, 4);
  return base64_encode(wav);
}

TEST(HungBackend, TrayIndicatorAndPasteAnswerWhileFortyChunksArePending) {
  FakeBackend backend;
  backend.set_default({{"stall", "headers"}}, "POST /api/desktop/transcribe");
  SniWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  char tmpl[] = "/tmp/murvo-hung-backend.XXXXXX";
  const std::string home = mkdtemp(tmpl);
  HarnessClient h{{{"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"}}};
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  auto item = watcher.wait_item(h.pid());
  ASSERT_TRUE(item) << "no tray item; " << h.stderr_text();
  XProbe x;
  ASSERT_TRUE(x.ok());
  XClientProcess client(kClientTitle);
  client.send("activate");
  ASSERT_TRUE(eventually([&] {
    auto c = h.call("get_active_window_context");
    return c && c->ok && c->value["rawTitle"] == kClientTitle;
  }));

  const OJson chunk = {{"audioBase64", chunk_base64()}, {"mimeType", "audio/wav"},     {"mode", "dictation"},
                       {"inputLanguage", nullptr},      {"targetLanguage", "en"},      {"copyToClipboard", false},
                       {"storeHistory", false},         {"backendUrl", backend.url()}, {"authToken", "tok"}};
  std::vector<int> pending;
  for (int i = 0; i < kChunks; ++i) pending.push_back(h.send("transcribe_microphone_audio", chunk));
  // Every upload is whole at the backend, which will never answer it.
  std::size_t arrived = 0;
  ASSERT_TRUE(eventually([&] { return (arrived = backend.requests().size()) == kChunks; }, 60000))
      << arrived << " of " << kChunks << " uploads reached the backend";

  // The tray: its command answers and the icon shows recording.
  const auto idle_icon = item_property(*item, "IconName");
  auto tray = h.call("murvo_set_tray_recording", {{"recording", true}});
  ASSERT_TRUE(tray && tray->ok) << (tray ? tray->error : "no answer");
  EXPECT_NE(item_property(*item, "IconName"), idle_icon);
  auto tray_off = h.call("murvo_set_tray_recording", {{"recording", false}});
  ASSERT_TRUE(tray_off && tray_off->ok);

  // The indicator: shown for "done", then hidden by its own timer.
  auto done = h.call("murvo_set_recording_indicator_phase", {{"phase", "done"}});
  ASSERT_TRUE(done && done->ok) << (done ? done->error : "no answer");
  auto shown = [&] {
    auto w = x.find_one("Murvo recording");
    return w && w->mapped;
  };
  EXPECT_TRUE(eventually(shown));
  EXPECT_TRUE(eventually([&] { return !shown(); })) << "the indicator was not hidden";

  // Paste: a timer and the blocking pool, then Ctrl+V into the client.
  auto paste = h.call("paste_into_active_window", {{"text", "still here"}});
  ASSERT_TRUE(paste && paste->ok) << (paste ? paste->error : "no answer");
  auto pasted = client.wait_for("pasted");
  ASSERT_TRUE(pasted);
  EXPECT_EQ(nlohmann::json::parse(*pasted), "still here");

  // All of that while every exchange was still waiting for its reply.
  for (int id : pending) EXPECT_FALSE(h.wait_answer(id, 0ms)) << "chunk " << id << " answered";

  // The backend goes away: each exchange ends with the send error, none is lost.
  backend.reset(/*drop_connections=*/true);
  for (int id : pending) {
    auto answer = h.wait_answer(id, 30s);
    ASSERT_TRUE(answer) << "chunk " << id << " never answered";
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(answer->error.starts_with("Transcription request failed: error sending request for url (" +
                                          backend.url() + "/api/desktop/transcribe)"))
        << answer->error;
  }
  EXPECT_EQ(h.close_and_wait(), 0);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace murvo::testing
