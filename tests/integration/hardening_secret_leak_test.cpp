// Secrets never leak: the real application (harness, real back ends) runs every flow that handles
// the session token, the backend auth token, the audio and the backup passphrase with canary
// values, against a backend on 127.0.0.1 that answers, refuses, talks garbage and hangs up; then
// no canary may appear in standard error, in "updater.log", in any file under the data, config and
// cache folders (the keyring's own files aside) or in any command's error text.
#include <gtest/gtest.h>

#include <span>

#include "common/base64.h"
#include "support/harness_client.h"
#include "unit/hardening_support.h"

namespace murvo::testing {
namespace {

using namespace murvo::hardening;

// Each secret has its own text, so a hit tells which one leaked. All four are plain letters and
// digits, which JSON and log formatting leave as they are, so a simple substring search finds
// them.
constexpr std::string_view kSessionToken = "canarySessionToken7Qx2";
constexpr std::string_view kAuthToken = "canaryAuthToken4Kd9";
constexpr std::string_view kPassphrase = "canaryPassphrase8Zr1";
constexpr std::string_view kAudio = "canaryAudioBytes3Mv6";

// Serves both sides of the test: it encodes the audio and blobs sent to the app, and builds the
// encoded needles searched for afterwards. The span only views the text's bytes, so the text must
// live until the call returns.
std::string b64(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// One command of the run. The reply stays empty where the call needs no answer from the test's
// backend, for instance because it goes to another address or is about the keyring or a backup.
struct Flow {
  std::string name;
  std::string cmd;
  OJson args;
  std::optional<HostileReply> reply;  // queued on the backend before the call
};

// The defaults make a well-formed request, and a flow replaces just the part it wants to spoil.
// The audio comes in already encoded, so that a flow can also pass text that is not valid Base64.
OJson transcribe_args(const std::string& backend_url, std::string auth = std::string(kAuthToken),
                      std::string audio = b64(kAudio)) {
  return OJson{{"audioBase64", audio},        {"mimeType", "audio/webm"},     {"mode", "dictation"},
               {"inputLanguage", "en"},       {"targetLanguage", "en"},       {"copyToClipboard", false},
               {"storeHistory", true},        {"backendUrl", backend_url},    {"authToken", auth},
               {"customDictionary", nullptr}, {"transcriptionModel", nullptr}};
}

TEST(HardeningSecretLeak, NoCanaryInLogsFilesOrErrorTexts) {
  char tmpl[] = "/tmp/murvo-canary.XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  // Declared outside the harness's block, so it outlives the application and its recorded requests
  // can still be read after the exit.
  HostileServer backend;
  const std::string url = backend.base_url();

  // The order matters. The load follows the first save directly, before the over-long save (22 +
  // 1400 = 1422 characters) and the one with blanks could change what is stored. "transcribe ok"
  // is the first flow to send to the backend, and the checks on the first recorded request rely on
  // that. The clear comes last.
  std::vector<Flow> flows = {
      {"session save", "murvo_secure_session_save", {{"token", kSessionToken}}, {}},
      {"session load", "murvo_secure_session_load", OJson::object(), {}},
      {"session save over the limit",
       "murvo_secure_session_save",
       {{"token", std::string(kSessionToken) + std::string(1400, 'x')}},
       {}},
      {"session save with blanks",
       "murvo_secure_session_save",
       {{"token", "  " + std::string(kSessionToken) + "\t"}},
       {}},
      {"transcribe ok", "transcribe_microphone_audio", transcribe_args(url),
       HostileReply{Behaviour::answer, 200, R"({"text":"hello","provider":"p"})"}},
      {"transcribe refused", "transcribe_microphone_audio", transcribe_args(url),
       HostileReply{Behaviour::answer, 401, R"({"detail":"invalid_token"})"}},
      {"transcribe html error", "transcribe_microphone_audio", transcribe_args(url),
       HostileReply{Behaviour::answer, 500, "<html>oops</html>", "text/html"}},
      {"transcribe garbage json", "transcribe_microphone_audio", transcribe_args(url),
       HostileReply{Behaviour::answer, 200, R"({"text":)"}},
      {"transcribe not http", "transcribe_microphone_audio", transcribe_args(url), HostileReply{Behaviour::garbage}},
      {"transcribe dropped", "transcribe_microphone_audio", transcribe_args(url), HostileReply{Behaviour::drop}},
      {"transcribe backend down", "transcribe_microphone_audio", transcribe_args("http://127.0.0.1:9"), {}},
      {"transcribe remote http", "transcribe_microphone_audio", transcribe_args("http://example.invalid"), {}},
      {"transcribe header injection",
       "transcribe_microphone_audio",
       transcribe_args(url, std::string(kAuthToken) + "\r\nX-Injected: 1"),
       {}},
      {"transcribe token with control byte",
       "transcribe_microphone_audio",
       transcribe_args(url, std::string(kAuthToken) + "\x01"),
       {}},
      {"transcribe audio not base64",
       "transcribe_microphone_audio",
       transcribe_args(url, std::string(kAuthToken), std::string(kAudio) + "!"),
       {}},
      {"transcribe audio with line break",
       "transcribe_microphone_audio",
       transcribe_args(url, std::string(kAuthToken), b64(kAudio) + "\n"),
       {}},
      {"transcribe auth of wrong type",
       "transcribe_microphone_audio",
       [&] {
         auto a = transcribe_args(url);
         // The token sits inside an array where a string belongs, so an error text that quoted the
         // offending value would show the canary.
         a["authToken"] = OJson::array({kAuthToken});
         return a;
       }(),
       {}},
      {"export", "speaker_memory_export", {{"passphrase", kPassphrase}}, {}},
      {"export short passphrase", "speaker_memory_export", {{"passphrase", std::string(kPassphrase.substr(0, 7))}}, {}},
      {"import not base64",
       "speaker_memory_import",
       {{"blobBase64", std::string(kPassphrase) + "!"}, {"passphrase", kPassphrase}},
       {}},
      {"import truncated", "speaker_memory_import", {{"blobBase64", b64("MRV1")}, {"passphrase", kPassphrase}}, {}},
      {"import wrong passphrase",
       "speaker_memory_import",
       {{"blobBase64", b64("MRV1" + std::string(1, '\x01') + std::string(60, 'z'))}, {"passphrase", kPassphrase}},
       {}},
      {"update check", "murvo_check_for_update", OJson::object(), {}},
      {"session clear", "murvo_secure_session_clear", OJson::object(), {}},
  };

  std::vector<std::pair<std::string, std::string>> errors;  // flow -> error text
  // Kept beyond the loop because the imports after it need the exported bytes.
  std::optional<HarnessAnswer> exported;
  {
    // All three base folders lie under the temporary home, which is where the file searches at the
    // end look.
    HarnessClient h({{"XDG_DATA_HOME", (home / "data").string()},
                     {"XDG_CONFIG_HOME", (home / "config").string()},
                     {"XDG_CACHE_HOME", (home / "cache").string()}});
    ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
    for (const auto& flow : flows) {
      SCOPED_TRACE(flow.name);
      // The reply has to be queued first, since the call below blocks until the command answers or
      // 60 seconds pass.
      if (flow.reply) backend.push(*flow.reply);
      auto answer = h.call(flow.cmd, flow.args, "main", std::chrono::seconds(60));
      ASSERT_TRUE(answer) << "no answer";
      // A refusal is not a failure here: its text is collected and searched once the application
      // has ended.
      if (!answer->ok) errors.emplace_back(flow.name, answer->error);
      if (flow.cmd == "murvo_secure_session_load") {
        // the one place the token may appear: the load command's own value
        EXPECT_EQ(answer->value, kSessionToken);
      }
      if (flow.name == "export") exported = answer;
    }
    // a real backup round trip with the canary passphrase, when the build has the library
    if (exported && exported->ok) {
      auto imported = h.call("speaker_memory_import",
                             {{"blobBase64", exported->value.at("bytesBase64")}, {"passphrase", kPassphrase}});
      ASSERT_TRUE(imported);
      if (!imported->ok) errors.emplace_back("import of the export", imported->error);
      // The wrong passphrase is the canary plus "?", so an error text quoting it whole would still
      // contain the canary and be caught.
      auto wrong = h.call("speaker_memory_import", {{"blobBase64", exported->value.at("bytesBase64")},
                                                    {"passphrase", std::string(kPassphrase) + "?"}});
      ASSERT_TRUE(wrong);
      // Whether either import succeeds is not asserted; what counts is that it answers and that
      // its error text, if there is one, joins the search.
      if (!wrong->ok) errors.emplace_back("import with another passphrase", wrong->error);
    }
    // The application must have ended before its output and files are searched, or something
    // written during shutdown could be missed.
    EXPECT_EQ(h.close_and_wait(), 0);

    const std::string err = h.stderr_text();
    for (auto canary : {kSessionToken, kAuthToken, kPassphrase, kAudio}) {
      EXPECT_EQ(err.find(canary), std::string::npos) << canary << " in standard error:\n" << err;
      // The audio travels to the command as Base64, so a logged argument would show only this form
      // and the plain search would miss it.
      EXPECT_EQ(err.find(b64(canary)), std::string::npos) << canary << " (Base64) in standard error";
    }
  }

  // the flows did reach the backend with the token, so its absence elsewhere means something
  const auto seen = backend.requests();
  // Must stop the test when empty, because front() below needs an element.
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.front().head.find("Authorization: Bearer " + std::string(kAuthToken)), std::string::npos)
      << seen.front().head;
  // The body holds the audio in its plain form although the command got it as Base64, so the
  // application decoded it before sending.
  EXPECT_NE(seen.front().body.find(kAudio), std::string::npos);
  // Covers the flow whose token carries a line break and a second header: whether that call was
  // refused or sent, the extra header must not show up in a request head.
  for (const auto& r : seen) EXPECT_EQ(r.head.find("X-Injected"), std::string::npos) << r.head;

  // Without a minimum number of failed calls, the loop below could pass by having almost nothing
  // to search.
  ASSERT_GE(errors.size(), 8u);
  for (const auto& [flow, text] : errors) {
    for (auto canary : {kSessionToken, kAuthToken, kPassphrase, kAudio}) {
      EXPECT_EQ(text.find(canary), std::string::npos) << flow << ": " << text;
      EXPECT_EQ(text.find(b64(canary)), std::string::npos) << flow << ": " << text;
    }
  }

  for (const char* folder : {"data", "config", "cache"}) {
    for (auto canary : {kSessionToken, kAuthToken, kPassphrase, kAudio}) {
      // Both forms of each secret are looked for, giving eight searches per folder.
      for (const auto& needle : {std::string(canary), b64(canary)}) {
        auto hits = files_containing(home / folder, needle, {"keyrings"});
        EXPECT_TRUE(hits.empty()) << canary << " in " << folder << "/" << (hits.empty() ? "" : hits.front());
      }
    }
  }
  const auto log = read_file(home / "data" / "com.murvo.desktop" / "updater.log");
  // Only the plain form is checked here; the search of the data folder above has already looked
  // for the Base64 form in this log as well.
  for (auto canary : {kSessionToken, kAuthToken, kPassphrase, kAudio}) EXPECT_EQ(log.find(canary), std::string::npos);

  std::error_code ec;
  // With the error code overload a failed removal does not throw, so it cannot fail a test whose
  // checks have passed.
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace murvo::testing
