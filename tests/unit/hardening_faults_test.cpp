// Faults of the backend as the transcription command meets them: down, stalled before or inside
// the reply, talking garbage, hanging up. Each gives its own error text and changes nothing: the
// clipboard keeps what it held and the data folder stays as it was.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "transcription/backend_client.h"
#include "unit/app_fixture.h"
#include "unit/hardening_support.h"
#include "unit/updates_test_support.h"

namespace murvo {
namespace {

using namespace murvo::hardening;

// Puts a client with short limits in the shared cell for one test, and empties it afterwards so
// the next user builds the product's client again.
class ShortLimitClient {
 public:
  explicit ShortLimitClient(std::chrono::milliseconds total) {
    HttpLimits limits;
    limits.total = total;
    limits.connect = total;
    auto built = BackendHttpClient::build(limits);
    if (!built) std::abort();
    std::lock_guard lock(SHARED_BACKEND_CLIENT.mutex);
    saved_ = std::move(SHARED_BACKEND_CLIENT.client);
    SHARED_BACKEND_CLIENT.client = std::move(*built);
  }
  ~ShortLimitClient() {
    std::lock_guard lock(SHARED_BACKEND_CLIENT.mutex);
    SHARED_BACKEND_CLIENT.client = std::move(saved_);
  }

 private:
  std::shared_ptr<BackendHttpClient> saved_;
};

TranscribeArgs args_for(const std::string& backend_url) {
  TranscribeArgs a;
  a.audio_base64 = "UklGRg==";
  a.mime_type = "audio/wav";
  a.mode = "dictation";
  a.target_language = "en";
  a.copy_to_clipboard = true;
  a.backend_url = backend_url;
  a.auth_token = "t";
  return a;
}

TEST(HardeningBackendFaults, EachFaultHasItsTextAndChangesNothing) {
  struct Case {
    const char* name;
    std::optional<HostileReply> reply;  // none: nothing listens
    std::string error;                  // "{url}" stands for the request URL
  };
  const Case cases[] = {
      {"backend down", std::nullopt, "Transcription request failed: error sending request for url ({url})"},
      {"stalled before the status", HostileReply{Behaviour::stall},
       "Transcription request failed: error sending request for url ({url})"},
      {"stalled inside the body", HostileReply{Behaviour::stall_body, 200, R"({"text":"par)"},
       "Could not parse backend transcription response: request or response body error"},
      {"stalled inside an error body", HostileReply{Behaviour::stall_body, 503, R"({"detail":"par)"},
       "Transcription failed (503 Service Unavailable)"},
      {"not HTTP", HostileReply{Behaviour::garbage},
       "Transcription request failed: error sending request for url ({url})"},
      {"hangs up", HostileReply{Behaviour::drop},
       "Transcription request failed: error sending request for url ({url})"},
      {"2xx garbage", HostileReply{Behaviour::answer, 200, "\x89PNG\r\n\x1a\n"},
       "Could not parse backend transcription response: error decoding response body"},
      {"2xx wrong shape", HostileReply{Behaviour::answer, 200, R"({"text":["a"]})"},
       "Could not parse backend transcription response: error decoding response body"},
      {"2xx two documents", HostileReply{Behaviour::answer, 200, R"({"text":"a"}{"text":"b"})"},
       "Could not parse backend transcription response: error decoding response body"},
      {"error with a hostile detail",
       HostileReply{Behaviour::answer, 500, R"({"detail":"<script>\u202e\r\n</script>"})"},
       "Transcription failed (500 Internal Server Error) — scriptscript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stalls end at the short limit (a stall inside the body needs the server's first bytes
    // before it); every other case has a limit no busy machine reaches, since it tests the answer.
    bool stalls = c.reply && (c.reply->behaviour == Behaviour::stall || c.reply->behaviour == Behaviour::stall_body);
    ShortLimitClient client(std::chrono::milliseconds(stalls ? 4000 : 120000));
    std::optional<HostileServer> server;
    std::string base = "http://127.0.0.1:9";
    if (c.reply) {
      server.emplace();
      server->push(*c.reply);
      base = server->base_url();
    }
    testing::FakeApp f;
    updates_test::TempDir data;
    f.fakes.paths->root = data.path();
    write_file(data.path() / "com.murvo.desktop" / "speaker_memory.json", R"({"enabled":false,"entries":[]})");
    const auto before = snapshot(data.path());
    f.fakes.clipboard->set("held before");

    auto result = transcribe_microphone_audio(f.app, args_for(base));
    ASSERT_FALSE(result);
    std::string expected = c.error;
    if (auto at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, base + "/api/desktop/transcribe");
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(f.fakes.clipboard->current(), "held before");
    EXPECT_EQ(snapshot(data.path()), before);
    if (server) {
      EXPECT_EQ(server->requests().size(), 1u);  // no retry
    }
  }
}

// The clipboard failing after a good reply: the command fails, the reply is not lost silently.
TEST(HardeningBackendFaults, ClipboardRefusalAfterAGoodReply) {
  ShortLimitClient client(std::chrono::milliseconds(5000));
  HostileServer server;
  server.push({Behaviour::answer, 200, R"({"text":"hello"})"});
  testing::FakeApp f;
  f.fakes.clipboard->write_error = "the clipboard is owned by another program";
  auto result = transcribe_microphone_audio(f.app, args_for(server.base_url()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not copy to clipboard: the clipboard is owned by another program");
}

}  // namespace
}  // namespace murvo
