// transcribe_microphone_audio on the real executable, against the fake backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fake-backend/fake_backend.h"
#include "support/harness_client.h"

namespace murvo::testing {
namespace {

TEST(TranscriptionHarness, CommandAnswersTheRecordWithKeysInOrder) {
  FakeBackend backend;
  backend.script({{{"status", 200},
                   {"body", R"({"text":"hello from the fake","detected_language":"en","timings":{"b":2,"a":1}})"}}});
  char tmpl[] = "/tmp/murvo-transcription-test.XXXXXX";
  const std::string home = mkdtemp(tmpl);
  HarnessClient h{{{"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"}}};
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();

  OJson args = {{"audioBase64", "UklGRiQAAABXQVZF"}, {"mimeType", "audio/wav"},  {"mode", "dictation"},
                {"inputLanguage", nullptr},          {"targetLanguage", "en"},     {"copyToClipboard", false},
                {"storeHistory", true},              {"backendUrl", backend.url() + "/"}, {"authToken", "tok"},
                {"transcriptionModel", "auto"}};
  auto answer = h.call("transcribe_microphone_audio", args);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->error;
  std::vector<std::string> keys;
  for (auto it = answer->value.begin(); it != answer->value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "provider", "copied", "warnings", "detectedLanguage",
                                            "privacyReceipt", "timings"}));
  EXPECT_EQ(answer->value["text"], "hello from the fake");
  EXPECT_EQ(answer->value["provider"], "murvo-backend");
  EXPECT_EQ(answer->value["timings"].dump(), R"({"a":1,"b":2})");

  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["form"][3]["filename"], "microphone.wav");
  EXPECT_EQ(requests[0]["form"].size(), 5u);  // mode, target_language, source, file, store_history

  args["backendUrl"] = "http://example.com";
  auto refused = h.call("transcribe_microphone_audio", args);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, "Backend URL must use https:// (http is only allowed for localhost).");
  EXPECT_EQ(h.close_and_wait(), 0);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace murvo::testing
