// The transcription command against the fake backend over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "common/base64.h"
#include "fake-backend/fake_backend.h"
#include "fake/fake_services.h"
#include "transcription/transcribe.h"

namespace murvo {
namespace {

using testing::FakeBackend;
using J = nlohmann::json;

constexpr std::string_view kRoute = "/api/desktop/transcribe";
const std::string kPrivacy(PRIVACY_NOTICE);
const std::string kClipboard(CLIPBOARD_NOTICE);

std::vector<std::uint8_t> audio_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + 7) & 0xff);
  return out;
}

TranscribeArgs base_args(const std::string& url) {
  TranscribeArgs a;
  a.audio_base64 = base64_encode(audio_bytes(300));
  a.mime_type = "audio/webm;codecs=opus";
  a.mode = "dictation";
  a.target_language = "en";
  a.backend_url = url;
  a.auth_token = "tok-123";
  return a;
}

struct Run {
  platform::fake::FakeClipboard clipboard;
  ClipboardLeft left;  // what a give-back may write over afterwards
  CommandResult result;
};

std::unique_ptr<Run> run(TranscribeArgs a, ClientSource source = backend_http_client) {
  auto r = std::make_unique<Run>();
  r->result = transcribe_audio(r->clipboard, std::move(a), source, &r->left);
  return r;
}

std::string error_of(const CommandResult& r) { return r ? "succeeded: " + r->dump() : r.error(); }

std::optional<std::string> header(const J& request, std::string_view name) {
  for (const auto& pair : request.at("headers")) {
    std::string k = pair[0];
    for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (k == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

std::vector<std::string> part_names(const J& request) {
  std::vector<std::string> names;
  for (const auto& p : request.at("form")) names.push_back(p.at("name"));
  return names;
}

ClientSource limited(std::chrono::milliseconds total) {
  auto client = BackendHttpClient::build({total, std::chrono::milliseconds(1000), std::chrono::seconds(90)});
  return [client] { return client; };
}

class TranscriptionBackend : public ::testing::Test {
 protected:
  FakeBackend backend;
};

TEST_F(TranscriptionBackend, RequestCarriesExactlyTheFormInOrder) {
  auto a = base_args(backend.url() + "///");
  a.input_language = "  he ";
  a.custom_dictionary = "\tMurvo, Kubernetes\n";
  a.transcription_model = " openai-whisper-1 ";
  a.store_history = true;
  a.auth_token = "  tok-123  ";
  auto r = run(std::move(a));
  ASSERT_TRUE(r->result) << r->result.error();

  const J requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  const J& req = requests[0];
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["path"], kRoute);
  EXPECT_EQ(req["url"], kRoute);
  EXPECT_EQ(header(req, "authorization"), "Bearer tok-123");
  EXPECT_EQ(header(req, "accept"), "*/*");
  const std::string type = header(req, "content-type").value_or("");
  EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  EXPECT_EQ(header(req, "content-length"), std::to_string(req["bodySize"].get<int>()));
  std::set<std::string> names;
  for (const auto& pair : req["headers"]) {
    std::string k = pair[0];
    for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(k);
  }
  EXPECT_EQ(names, (std::set<std::string>{"host", "accept", "authorization", "content-type", "content-length"}));

  const J& form = req["form"];
  ASSERT_EQ(part_names(req), (std::vector<std::string>{"mode", "target_language", "source", "file", "input_language",
                                                       "custom_dictionary", "transcription_model", "store_history"}));
  const std::vector<std::pair<std::string, std::string>> texts{
      {"mode", "dictation"},          {"target_language", "en"},
      {"source", "desktop"},          {"input_language", "he"},
      {"custom_dictionary", "Murvo, Kubernetes"}, {"transcription_model", "openai-whisper-1"},
      {"store_history", "true"}};
  for (const auto& p : form) {
    if (p["name"] == "file") {
      EXPECT_EQ(p["filename"], "microphone.webm");
      EXPECT_EQ(p["contentType"], "audio/webm;codecs=opus");
      auto bytes = base64_decode_strict(p["dataBase64"].get<std::string>());
      ASSERT_TRUE(bytes);
      EXPECT_EQ(*bytes, audio_bytes(300));
      continue;
    }
    EXPECT_TRUE(p["filename"].is_null()) << p.dump();
    EXPECT_TRUE(p["contentType"].is_null()) << p.dump();  // text fields carry no media type
    bool found = false;
    for (const auto& [name, value] : texts)
      if (p["name"] == name) {
        EXPECT_EQ(p["value"], value) << name;
        found = true;
      }
    EXPECT_TRUE(found) << p.dump();
  }
}

struct Optional {
  std::optional<std::string> input_language, custom_dictionary, transcription_model;
  bool store_history;
  std::vector<std::string> extra;  // the fields after "file", in order
};

TEST_F(TranscriptionBackend, OptionalFieldsAreSentOnlyWhenTheyHoldSomething) {
  const std::vector<Optional> cases = {
      {std::nullopt, std::nullopt, std::nullopt, false, {}},
      {"", " ", "\t", false, {}},
      {std::nullopt, std::nullopt, " auto ", false, {}},
      {std::nullopt, std::nullopt, "Auto", false, {"transcription_model"}},
      {"auto", std::nullopt, std::nullopt, true, {"input_language", "store_history"}},
      {std::nullopt, "term", std::nullopt, true, {"custom_dictionary", "store_history"}},
      {"fr", "term", "m", false, {"input_language", "custom_dictionary", "transcription_model"}},
  };
  for (const auto& c : cases) {
    backend.reset();
    auto a = base_args(backend.url());
    a.input_language = c.input_language;
    a.custom_dictionary = c.custom_dictionary;
    a.transcription_model = c.transcription_model;
    a.store_history = c.store_history;
    auto r = run(std::move(a));
    ASSERT_TRUE(r->result) << r->result.error();
    std::vector<std::string> expected{"mode", "target_language", "source", "file"};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(part_names(backend.requests()[0]), expected);
  }
}

TEST_F(TranscriptionBackend, FileNameAndTypeFollowTheMimeType) {
  struct Case {
    std::string mime, file_name, type;
  };
  const std::vector<Case> cases = {
      {"audio/wav", "microphone.wav", "audio/wav"},
      {"audio/x-wav", "microphone.wav", "audio/x-wav"},
      {"audio/WAV", "microphone.webm", "audio/WAV"},
      {"audio/ogg", "microphone.webm", "audio/ogg"},
      {"", "microphone.webm", "audio/webm"},
      {"audio/mp4", "microphone.m4a", "audio/mp4"},
  };
  for (const auto& c : cases) {
    backend.reset();
    auto a = base_args(backend.url());
    a.mime_type = c.mime;
    a.audio_base64 = "";
    auto r = run(std::move(a));
    ASSERT_TRUE(r->result) << r->result.error();
    const J file = backend.requests()[0]["form"][3];
    EXPECT_EQ(file["filename"], c.file_name) << c.mime;
    EXPECT_EQ(file["contentType"], c.type) << c.mime;
    EXPECT_EQ(file["size"], 0) << "an empty recording is an empty file";
  }
}

TEST_F(TranscriptionBackend, AuthorizationOnlyForANonBlankToken) {
  auto a = base_args(backend.url());
  a.auth_token = " \t ";
  ASSERT_TRUE(run(std::move(a))->result);
  EXPECT_FALSE(header(backend.requests()[0], "authorization"));

  // credentials in the URL become Basic authorization, unless a token is given
  backend.reset();
  const std::string with_user = "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(backend.port());
  a = base_args(with_user);
  a.auth_token = "";
  ASSERT_TRUE(run(std::move(a))->result);
  EXPECT_EQ(header(backend.requests()[0], "authorization"), "Basic dXNAZXI6cDpzcw==");  // us@er:p:ss
  backend.reset();
  a = base_args(with_user);
  ASSERT_TRUE(run(std::move(a))->result);
  EXPECT_EQ(header(backend.requests()[0], "authorization"), "Bearer tok-123");
}

TEST_F(TranscriptionBackend, BasePathAndQueryStayInFrontOfTheRoute) {
  auto a = base_args(backend.url() + "/prefix//");
  run(std::move(a));
  EXPECT_EQ(backend.requests()[0]["url"], "/prefix/api/desktop/transcribe");
  backend.reset();
  a = base_args(backend.url() + "?tenant=a");
  auto r = run(std::move(a));
  EXPECT_EQ(backend.requests()[0]["url"], "/?tenant=a/api/desktop/transcribe");
  EXPECT_EQ(error_of(r->result), "Transcription failed (404 Not Found) \u2014 not_found");
}

TEST_F(TranscriptionBackend, SuccessGivesTheRecordWithItsKeysInOrder) {
  backend.script(J::array({{{"status", 200},
                            {"body", R"({"text":" Hello ","provider":null,"warnings":["", "backend says hi"],)"
                                     R"("detected_language":"en","timings":{"total_ms":5,"stt_ms":3},"unknown":1,)"
                                     R"("privacy_receipt":{"audio_retention_policy":"none","audio_received_at":"a",)"
                                     R"("transcribed_at":"b","audio_discarded_at":"c","audio_in_memory_ms":42}})"}}}));
  auto a = base_args(backend.url());
  a.copy_to_clipboard = true;
  auto r = run(std::move(a));
  ASSERT_TRUE(r->result) << r->result.error();
  EXPECT_EQ(r->result->dump(),
            R"({"text":" Hello ","provider":"murvo-backend","copied":true,"warnings":["","backend says hi",)" +
                J(kPrivacy).dump() + "," + J(kClipboard).dump() +
                R"(],"detectedLanguage":"en","privacyReceipt":{"audioDiscardedAt":"c","audioInMemoryMs":42.0,)"
                R"("audioReceivedAt":"a","audioRetentionPolicy":"none","transcribedAt":"b"},)"
                R"("timings":{"stt_ms":3,"total_ms":5}})");
  EXPECT_EQ(r->clipboard.text, " Hello ");
  EXPECT_EQ(r->left.text(), " Hello ") << "the copied transcript is ours to give back over";
}

TEST_F(TranscriptionBackend, SuccessVariants) {
  struct Case {
    std::string body;
    bool copy;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"text":""})", false,
       R"({"text":"","provider":"murvo-backend","copied":false,"warnings":[)" + J(kPrivacy).dump() +
           R"(],"detectedLanguage":null,"privacyReceipt":null,"timings":null})"},
      {R"({"text":"x","provider":"","privacy_receipt":{"audio_retention_policy":"none"},"timings":"fast"})", false,
       R"({"text":"x","provider":"","copied":false,"warnings":[)" + J(kPrivacy).dump() +
           R"(],"detectedLanguage":null,"privacyReceipt":null,"timings":"fast"})"},
      {R"({"text":"","warnings":null,"timings":[3,1]})", true,
       R"({"text":"","provider":"murvo-backend","copied":true,"warnings":[)" + J(kPrivacy).dump() + "," +
           J(kClipboard).dump() + R"(],"detectedLanguage":null,"privacyReceipt":null,"timings":[3,1]})"},
  };
  for (const auto& c : cases) {
    backend.script(J::array({{{"status", 201}, {"body", c.body}}}));
    auto a = base_args(backend.url());
    a.copy_to_clipboard = c.copy;
    auto r = run(std::move(a));
    ASSERT_TRUE(r->result) << c.body << ": " << r->result.error();
    EXPECT_EQ(r->result->dump(), c.expected);
    EXPECT_EQ(r->clipboard.log.size(), c.copy ? 1u : 0u);
    if (c.copy) {
      EXPECT_EQ(r->clipboard.text, "");  // an empty text is copied too
    }
    EXPECT_EQ(r->left.text(), c.copy ? std::optional<std::string>("") : std::nullopt) << c.body;
  }
}

TEST_F(TranscriptionBackend, ClipboardFailureFailsTheCallAfterTheBackendAnswered) {
  auto a = base_args(backend.url());
  a.copy_to_clipboard = true;
  platform::fake::FakeClipboard clipboard;
  clipboard.write_error = "the clipboard is owned by someone else";
  ClipboardLeft left;
  auto r = transcribe_audio(clipboard, std::move(a), backend_http_client, &left);
  EXPECT_EQ(error_of(r), "Could not copy to clipboard: the clipboard is owned by someone else");
  EXPECT_EQ(left.text(), std::nullopt) << "a copy that failed left nothing of ours there";
  EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(TranscriptionBackend, ErrorStatusesGiveStatusAndCode) {
  struct Case {
    J reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"status", 429}, {"json", {{"detail", "quota_exceeded"}}}},
       "Transcription failed (429 Too Many Requests) \u2014 quota_exceeded"},
      {{{"status", 404}, {"json", {{"detail", "not found"}}}}, "Transcription failed (404 Not Found) \u2014 notfound"},
      {{{"status", 401}, {"json", {{"detail", "Rate limit: 10/min"}}}},
       "Transcription failed (401 Unauthorized) \u2014 Ratelimit10min"},
      {{{"status", 500}, {"body", "<html><body>Internal</body></html>"}, {"headers", {{"content-type", "text/html"}}}},
       "Transcription failed (500 Internal Server Error)"},
      {{{"status", 422}, {"json", {{"detail", J::array({{{"loc", "file"}}})}}}},
       "Transcription failed (422 Unprocessable Entity)"},
      {{{"status", 400}, {"json", {{"detail", "... !!!"}}}}, "Transcription failed (400 Bad Request)"},
      {{{"status", 403}, {"json", {{"detail", nullptr}}}}, "Transcription failed (403 Forbidden)"},
      {{{"status", 599}}, "Transcription failed (599 <unknown status code>)"},
      {{{"status", 503}, {"json", {{"detail", "\xd0\xbf\xd0\xb5\xd1\x80\xd0\xb5\xd0\xb3\xd1\x80\xd1\x83\xd0\xb7\xd0\xba\xd0\xb0 \xf0\x9f\x94\xa5"}}}},
       "Transcription failed (503 Service Unavailable) \u2014 \xd0\xbf\xd0\xb5\xd1\x80\xd0\xb5\xd0\xb3\xd1\x80\xd1\x83\xd0\xb7\xd0\xba\xd0\xb0"},
      {{{"status", 304}}, "Transcription failed (304 Not Modified)"},
      {{{"status", 302}, {"json", {{"detail", "no location"}}}}, "Transcription failed (302 Found) \u2014 nolocation"},
  };
  for (const auto& c : cases) {
    backend.script(J::array({c.reply}));
    auto r = run(base_args(backend.url()));
    EXPECT_EQ(error_of(r->result), c.error) << c.reply.dump();
    EXPECT_TRUE(r->clipboard.log.empty());
  }
}

TEST_F(TranscriptionBackend, MalformedSuccessBodiesAreRefused) {
  const std::vector<std::string> bodies = {
      "", "<html>ok</html>", R"({"provider":"p"})", R"({"text":null})", R"({"text":"a","text":"b"})",
      R"({"text":"a"}{"text":"b"})", R"({"text":"a","warnings":[1]})", R"(["text"])"};
  for (const auto& body : bodies) {
    backend.script(J::array({{{"status", 200}, {"body", body}}}));
    auto a = base_args(backend.url());
    a.copy_to_clipboard = true;
    auto r = run(std::move(a));
    EXPECT_EQ(error_of(r->result), "Could not parse backend transcription response: error decoding response body") << body;
    EXPECT_TRUE(r->clipboard.log.empty()) << "nothing is copied from a refused reply";
  }
}

TEST_F(TranscriptionBackend, RedirectToANonLocalHostIsRefusedBeforeAnyConnection) {
  FakeBackend other("127.0.0.2");
  const std::string target = other.url() + std::string(kRoute);
  backend.script(J::array({{{"status", 307}, {"headers", {{"location", target}}}}}));
  auto r = run(base_args(backend.url()));
  EXPECT_EQ(error_of(r->result), "Transcription request failed: error following redirect for url (" + backend.url() +
                                     std::string(kRoute) + ")");
  EXPECT_TRUE(other.connections().empty());
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(TranscriptionBackend, RedirectsKeepOrDropBodyAndAuthorization) {
  FakeBackend second;  // another port: another origin
  second.set_default({{"status", 200}, {"json", {{"text", "from second"}}}}, "GET /moved");
  second.set_default({{"status", 200}, {"json", {{"text", "resent"}}}}, "POST /moved");
  struct Case {
    int status;
    std::string location;
    bool same_origin;
    std::string method;
    std::string text;
  };
  const std::string here = backend.url();
  const std::vector<Case> cases = {
      {307, "/api/desktop/transcribe?again", true, "POST", "fake transcript"},
      {308, second.url() + "/moved", false, "POST", "resent"},
      {301, second.url() + "/moved", false, "GET", "from second"},
      {302, "http://localhost:" + std::to_string(second.port()) + "/moved", false, "GET", "from second"},
      {303, second.url() + "/moved", false, "GET", "from second"},
  };
  for (const auto& c : cases) {
    backend.reset();
    second.reset();
    backend.script(J::array({{{"status", c.status}, {"headers", {{"location", c.location}}}}}));
    auto r = run(base_args(here));
    ASSERT_TRUE(r->result) << c.status << ": " << r->result.error();
    EXPECT_EQ((*r->result)["text"], c.text) << c.status;
    const J followed = c.same_origin ? backend.requests()[1] : second.requests()[0];
    EXPECT_EQ(followed["method"], c.method) << c.status;
    EXPECT_EQ(header(followed, "authorization").has_value(), c.same_origin) << c.status;
    if (c.method == "POST") {
      EXPECT_EQ(part_names(followed).size(), 4u) << c.status;
    } else {
      EXPECT_EQ(followed["bodySize"], 0) << c.status;
      EXPECT_FALSE(header(followed, "content-type")) << c.status;
    }
  }
}

TEST_F(TranscriptionBackend, RedirectLoopEndsAfterTen) {
  const std::string self = backend.url() + std::string(kRoute);
  J loop = J::array();
  for (int i = 0; i < 11; ++i) loop.push_back({{"status", 307}, {"headers", {{"location", self}}}});
  backend.script(loop);
  auto r = run(base_args(backend.url()));
  EXPECT_EQ(error_of(r->result), "Transcription request failed: error following redirect for url (" + self + ")");
  EXPECT_EQ(backend.requests().size(), 11u);
}

TEST_F(TranscriptionBackend, EnvironmentProxyIsNotUsedForLocalHosts) {
  FakeBackend proxy;
  setenv("http_proxy", proxy.url().c_str(), 1);
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  auto client = BackendHttpClient::build();
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(client);
  ClientSource source = [&] { return *client; };

  auto r = run(base_args(backend.url()), source);
  ASSERT_TRUE(r->result) << r->result.error();
  EXPECT_EQ(backend.requests().size(), 1u);
  EXPECT_TRUE(proxy.connections().empty());

  // the rest of the loopback range bypasses it too (nothing listens on 127.0.0.2, so the direct
  // connection is refused) ...
  const std::string loopback = "https://127.0.0.2:" + std::to_string(backend.port());
  auto refused = run(base_args(loopback), source);
  EXPECT_EQ(error_of(refused->result),
            "Transcription request failed: error sending request for url (" + loopback + "/api/desktop/transcribe)");
  EXPECT_TRUE(proxy.connections().empty());

  // ... while other hosts are tunnelled through it (the name is only ever resolved by the proxy)
  auto other = run(base_args("https://backend.murvo.test"), source);
  EXPECT_EQ(error_of(other->result),
            "Transcription request failed: error sending request for url (https://backend.murvo.test/api/desktop/transcribe)");
  EXPECT_EQ(proxy.connections().size(), 1u);
  EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(TranscriptionBackend, StallsEndAtTheTimeLimit) {
  struct Case {
    J reply;
    std::chrono::milliseconds limit;
    std::string error;
  };
  // A stall in the body needs the headers first: its limit leaves a busy fake backend time for them.
  const std::string url = backend.url() + std::string(kRoute);
  const std::vector<Case> cases = {
      {{{"stall", "headers"}}, std::chrono::milliseconds(800),
       "Transcription request failed: error sending request for url (" + url + ")"},
      {{{"status", 200}, {"stall", "body"}, {"partialBody", R"({"text":"hal)"}}, std::chrono::seconds(5),
       "Could not parse backend transcription response: request or response body error"},
      {{{"status", 500}, {"stall", "body"}, {"partialBody", R"({"detail":"boom")"}}, std::chrono::seconds(5),
       "Transcription failed (500 Internal Server Error)"},
  };
  for (const auto& c : cases) {
    backend.script(J::array({c.reply}));
    auto r = run(base_args(backend.url()), limited(c.limit));
    EXPECT_EQ(error_of(r->result), c.error) << c.reply.dump();
  }
}

TEST_F(TranscriptionBackend, ErrorTextsCarryNoCredentialsOrToken) {
  auto source = limited(std::chrono::milliseconds(800));
  backend.script(J::array({{{"stall", "headers"}}}), "POST /");  // the fragment swallows the route
  auto a = base_args("http://alice:s3cret@127.0.0.1:" + std::to_string(backend.port()) + "#frag");
  a.auth_token = "tok-SECRET";
  auto r = run(std::move(a), source);
  const std::string error = error_of(r->result);
  EXPECT_EQ(error, "Transcription request failed: error sending request for url (http://127.0.0.1:" +
                       std::to_string(backend.port()) + "/)");
  for (const char* secret : {"alice", "s3cret", "tok-SECRET"}) EXPECT_EQ(error.find(secret), std::string::npos);
}

TEST_F(TranscriptionBackend, ParallelCallsShareOneClientAndReuseConnections) {
  backend.control("default", {{"route", "POST /api/desktop/transcribe"},
                              {"reply", {{"status", 200}, {"delayMs", 300}, {"json", {{"text", "together"}}}}}});
  backend.reset(/*drop_connections=*/true);
  std::set<BackendHttpClient*> clients;
  std::mutex mutex;
  auto round = [&] {
    std::vector<std::thread> threads;
    std::vector<std::string> outcomes(8);
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        auto r = run(base_args(backend.url()), [&] {
          auto c = backend_http_client();
          std::lock_guard lock(mutex);
          if (c) clients.insert(c->get());
          return c;
        });
        outcomes[i] = r->result ? (*r->result)["text"].get<std::string>() : r->result.error();
      });
    for (auto& t : threads) t.join();
    for (const auto& o : outcomes) EXPECT_EQ(o, "together");
  };
  round();
  const J first = backend.log();
  // all eight were in flight at once: HTTP/1.1 needs a connection each
  EXPECT_EQ(first["requests"].size(), 8u);
  EXPECT_EQ(first["connections"].size(), 8u);
  round();
  const J second = backend.log();
  EXPECT_EQ(second["requests"].size(), 16u);
  EXPECT_EQ(second["connections"].size(), 8u) << "the second round reuses the pooled connections";
  EXPECT_EQ(clients.size(), 1u);
}

}  // namespace
}  // namespace murvo
