// The shared backend client under concurrent dictations: the first calls race to build it, then
// every call shares it and its connection cache. Meant for the thread-sanitizer build, where a
// missing lock in the cell or in the libcurl share shows up as a report.
#include <gtest/gtest.h>

#include <thread>

#include "app/commands.h"
#include "transcription/backend_client.h"
#include "unit/app_fixture.h"
#include "unit/hardening_support.h"

namespace murvo {
namespace {

using namespace murvo::hardening;

TEST(HardeningThreads, ConcurrentTranscriptionsShareOneClient) {
  constexpr int kThreads = 6;
  constexpr int kCallsEach = 4;
  HostileServer server;
  for (int i = 0; i < kThreads * kCallsEach; ++i) server.push({Behaviour::answer, 200, R"({"text":"t"})"});
  std::shared_ptr<BackendHttpClient> saved;
  {
    std::lock_guard lock(SHARED_BACKEND_CLIENT.mutex);
    saved = std::move(SHARED_BACKEND_CLIENT.client);  // empty: the calls below race to build it
  }
  testing::FakeApp f;
  TranscribeArgs args;
  args.mime_type = "audio/wav";
  args.mode = "dictation";
  args.target_language = "en";
  args.backend_url = server.base_url();
  args.auth_token = "t";
  std::atomic<int> ok{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::shared_ptr<BackendHttpClient>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        if (auto c = backend_http_client()) seen[t] = *c;
        auto r = transcribe_microphone_audio(f.app, args);
        if (r)
          ++ok;
        else
          failures[t] = r.error();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kCallsEach);
  for (const auto& text : failures) EXPECT_EQ(text, "");
  for (const auto& client : seen) EXPECT_EQ(client, seen.front());  // one client for all
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kCallsEach));
  std::lock_guard lock(SHARED_BACKEND_CLIENT.mutex);
  SHARED_BACKEND_CLIENT.client = std::move(saved);
}

}  // namespace
}  // namespace murvo
