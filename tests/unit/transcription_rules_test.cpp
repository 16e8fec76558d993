// The command's checks before anything goes over the network, and its text helpers.
#include <gtest/gtest.h>

#include "fake/fake_services.h"
#include "transcription/transcribe.h"

namespace murvo {
namespace {

constexpr std::string_view kReachedClient = "reached the client";

TranscribeArgs args_with(std::string backend_url, std::string audio = "UklGRg==", std::string mime = "audio/webm") {
  TranscribeArgs a;
  a.audio_base64 = std::move(audio);
  a.mime_type = std::move(mime);
  a.mode = "dictation";
  a.target_language = "en";
  a.backend_url = std::move(backend_url);
  return a;
}

// Runs the command with a client source that stops it right where the request would be built.
std::string outcome(TranscribeArgs a) {
  platform::fake::FakeClipboard clipboard;
  auto r = transcribe_audio(clipboard, std::move(a), [] {
    return std::expected<std::shared_ptr<BackendHttpClient>, std::string>(std::unexpected(std::string(kReachedClient)));
  });
  EXPECT_FALSE(r.has_value());
  return r ? std::string("succeeded") : r.error();
}

constexpr std::string_view kSet = "Set the Murvo backend URL";
constexpr std::string_view kInvalid = "Backend URL is not a valid URL.";
constexpr std::string_view kHttps = "Backend URL must use https:// (http is only allowed for localhost).";

struct UrlCase {
  std::string_view backend_url;
  std::string_view outcome;
};
constexpr UrlCase kUrlCases[] = {
    {"", kSet},
    {"   ", kSet},
    {"  ///  ", kSet},
    {" / / ", kInvalid},  // trimmed first, then the slashes at the end: "/ " remains
    {"\xc2\xa0//\xe3\x80\x80", kSet},  // no-break space and ideographic space are white space too
    {"http://localhost", kReachedClient},
    {"http://localhost:8000///", kReachedClient},
    {"  http://LOCALHOST:1/  ", kReachedClient},
    {"http://127.0.0.1", kReachedClient},
    {"http://127.1:9", kReachedClient},
    {"http://0x7f.0.0.1", kReachedClient},
    {"http://2130706433", kReachedClient},
    {"http://%6C%6Fcalhost", kReachedClient},
    {"https://api.murvo.app", kReachedClient},
    {"https://user:secret@api.murvo.app/base?q#f", kReachedClient},
    {"https://127.0.0.2", kReachedClient},
    {"HTTPS://example.com", kReachedClient},
    {"http://[::1]:8000", kHttps},
    {"http://127.0.0.2", kHttps},
    {"http://localhost.", kHttps},
    {"http://api.murvo.app", kHttps},
    {"ftp://localhost", kHttps},
    {"ws://localhost", kHttps},
    {"localhost:8000", kHttps},  // a URL of scheme "localhost"
    {"file:///tmp", kHttps},
    {"api.murvo.app", kInvalid},
    {"/api", kInvalid},
    {"http://", kInvalid},
    {"https://exa mple.com", kInvalid},
    {"http://localhost:65536", kInvalid},
    {"https://[::1", kInvalid},
    {"https://999.1.1.1", kInvalid},
};

TEST(TranscriptionRules, BackendUrlRule) {
  for (const auto& c : kUrlCases) EXPECT_EQ(outcome(args_with(std::string(c.backend_url))), c.outcome) << c.backend_url;
}

struct AudioCase {
  std::string_view audio;
  std::string_view mime;
  std::string_view outcome;
};
constexpr AudioCase kAudioCases[] = {
    {"", "audio/webm", kReachedClient},
    {"UklGRg==", "", kReachedClient},
    {"UklGRg==", "audio/webm;codecs=opus", kReachedClient},
    {"UklGRg==", "audio/webm; codecs=\"opus\"", kReachedClient},
    {"UklG\nRg==", "audio/webm", "Invalid audio payload: Invalid symbol 10, offset 4."},
    {"UklGRg==\n", "audio/webm", "Invalid audio payload: Invalid symbol 10, offset 8."},
    {"UklGR", "audio/webm", "Invalid audio payload: Invalid input length: 5"},
    {"UklGRg", "audio/webm", "Invalid audio payload: Invalid padding"},
    {"UklGRh==", "audio/webm", "Invalid audio payload: Invalid last symbol 104, offset 5."},
    {"UklGRg==", "webm", "Invalid audio mime type: builder error"},
    {"UklGRg==", " audio/webm", "Invalid audio mime type: builder error"},
    // the URL rule comes before the payload, the payload before the type
    {"bad!", "webm", "Invalid audio payload: Invalid symbol 33, offset 3."},
};

TEST(TranscriptionRules, AudioPayloadAndTypeInThatOrder) {
  for (const auto& c : kAudioCases)
    EXPECT_EQ(outcome(args_with("http://localhost:1", std::string(c.audio), std::string(c.mime))), c.outcome)
        << c.audio << " / " << c.mime;
  EXPECT_EQ(outcome(args_with("http://example.com", "bad!", "webm")), kHttps);
}

struct MediaType {
  std::string_view text;
  bool valid;
};
constexpr MediaType kMediaTypes[] = {
    {"audio/webm", true},         {"audio/webm;codecs=opus", true}, {"audio/webm; codecs=opus", true},
    {"audio/mp4", true},          {"audio/x-wav", true},            {"audio/webm;", true},
    {"audio/webm;a=1;b=\"x y\"", true}, {"*/*", true},              {"application/vnd.a+json", true},
    {"webm", false},              {"audio/", false},                {"/webm", false},
    {"audio /webm", false},       {"audio/webm ", false},           {"audio/webm;codecs", false},
    {"audio/webm;=opus", false},  {"audio/webm;a=\"x", false},      {"audio/webm;a=\"x\"y", false},
    {"audio/w\xc3\xa9""bm", false}, {"audio/webm\r\nX-Injected: 1", false}, {"audio/webm;a=\"\x01\"", false},
    {"audio/webm;a=;b=1", false},
};

TEST(TranscriptionRules, MediaTypeGrammar) {
  for (const auto& c : kMediaTypes) EXPECT_EQ(valid_media_type(c.text), c.valid) << c.text;
}

struct FileName {
  std::string_view mime;
  std::string_view name;
};
constexpr FileName kFileNames[] = {
    {"audio/wav", "microphone.wav"},        {"audio/x-wav", "microphone.wav"},
    {"audio/wave", "microphone.wav"},       {"audio/WAV", "microphone.webm"},
    {"audio/webm;codecs=opus", "microphone.webm"}, {"audio/ogg", "microphone.webm"},
    {"", "microphone.webm"},                {"audio/mp4", "microphone.m4a"},
    {"audio/mp4;codecs=mp4a.40.2", "microphone.m4a"}, {"audio/wav;x=mp4", "microphone.wav"},
};

TEST(TranscriptionRules, FileNameFollowsTheMediaType) {
  for (const auto& c : kFileNames) EXPECT_EQ(audio_file_name(c.mime), c.name) << c.mime;
}

struct Status {
  long code;
  std::string_view text;
};
constexpr Status kStatuses[] = {
    {429, "429 Too Many Requests"},   {404, "404 Not Found"},          {500, "500 Internal Server Error"},
    {418, "418 I'm a teapot"},        {413, "413 Payload Too Large"},  {422, "422 Unprocessable Entity"},
    {308, "308 Permanent Redirect"},  {302, "302 Found"},              {511, "511 Network Authentication Required"},
    {451, "451 Unavailable For Legal Reasons"}, {103, "103 Early Hints"},
    {599, "599 <unknown status code>"}, {306, "306 <unknown status code>"}, {509, "509 <unknown status code>"},
    {999, "999 <unknown status code>"},
};

TEST(TranscriptionRules, StatusTexts) {
  for (const auto& c : kStatuses) EXPECT_EQ(http_status_text(c.code), c.text) << c.code;
}

struct Detail {
  std::string_view detail;
  std::string_view code;
};
constexpr Detail kDetails[] = {
    {"quota_exceeded", "quota_exceeded"},
    {"Rate limit: 10/min", "Ratelimit10min"},
    {"not found", "notfound"},
    {"!!! ... ---", ""},
    {"", ""},
    {"\xd0\x9b\xd0\xb8\xd0\xbc\xd0\xb8\xd1\x82 \xd0\xb8\xd1\x81\xd1\x87\xd0\xb5\xd1\x80\xd0\xbf\xd0\xb0\xd0\xbd",
     "\xd0\x9b\xd0\xb8\xd0\xbc\xd0\xb8\xd1\x82\xd0\xb8\xd1\x81\xd1\x87\xd0\xb5\xd1\x80\xd0\xbf\xd0\xb0\xd0\xbd"},  // Cyrillic
    {"\xd7\x97\xd7\xa8\xd7\x99\xd7\x92\xd7\x94: \xd7\x9e\xd7\x9b\xd7\xa1\xd7\x94",
     "\xd7\x97\xd7\xa8\xd7\x99\xd7\x92\xd7\x94\xd7\x9e\xd7\x9b\xd7\xa1\xd7\x94"},  // Hebrew
    {"\xe4\xb8\x8a\xe9\x99\x90\xe3\x81\xab\xe9\x81\x94\xe3\x81\x97\xe3\x81\x9f\xe3\x80\x82",
     "\xe4\xb8\x8a\xe9\x99\x90\xe3\x81\xab\xe9\x81\x94\xe3\x81\x97\xe3\x81\x9f"},  // Japanese, without "。"
    {"\xf0\x9f\x98\x80quota\xf0\x9f\x94\xa5 \xe2\x9c\x85", "quota"},  // emoji dropped
    {"\xe2\x85\xab\xc2\xbd\xd9\xa3", "\xe2\x85\xab\xc2\xbd\xd9\xa3"},  // Nl, No and Nd are numbers
    {"a\xcc\x81", "a"},  // a combining accent is not a letter
    {"tab\there\nnew<line>", "tabherenewline"},
};

TEST(TranscriptionRules, DetailIsReducedToLettersDigitsAndUnderscores) {
  for (const auto& c : kDetails) EXPECT_EQ(sanitize_error_detail(c.detail), c.code) << c.detail;
  const std::string hundred(100, 'x');
  EXPECT_EQ(sanitize_error_detail(hundred), std::string(60, 'x'));
  // sixty characters are counted as characters, not bytes, and only kept ones count
  std::string cyrillic;
  for (int i = 0; i < 70; ++i) cyrillic += "\xd0\x96-";
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "\xd0\x96";
  EXPECT_EQ(sanitize_error_detail(cyrillic), expected);
}

struct Trim {
  std::string_view in;
  std::string_view out;
};
constexpr Trim kTrims[] = {
    {"  en  ", "en"},
    {"\t\r\n en\xc2\xa0", "en"},
    {"\xe2\x80\x83" "a b" "\xe3\x80\x80", "a b"},  // em space, ideographic space
    {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},      // zero width space is not white space
    {"   ", ""},
    {"", ""},
    {"\xc3\xa9", "\xc3\xa9"},
};

TEST(TranscriptionRules, TrimsUnicodeWhiteSpace) {
  for (const auto& c : kTrims) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

struct Token {
  std::string_view token;
  bool refused;
};
constexpr Token kTokens[] = {
    {"tok\nen", true}, {"tok\ren", true}, {std::string_view("tok\0en", 6), true}, {"tok\x01" "en", true},
    {"tok\x7f" "en", true}, {"tok\xc3\xa9n", true}, {"to ken", false}, {"to\tken", false},
};

TEST(TranscriptionRules, TokenWithControlCharactersIsRefusedBeforeSending) {
  // Port 9 normally refuses; should anything listen there, the short limit ends the call with the
  // same text.
  auto client = BackendHttpClient::build({std::chrono::seconds(3), std::chrono::seconds(1), std::chrono::seconds(90)});
  ASSERT_TRUE(client);
  for (const auto& c : kTokens) {
    auto a = args_with("http://127.0.0.1:9");
    a.auth_token = "  " + std::string(c.token) + " ";
    platform::fake::FakeClipboard clipboard;
    auto r = transcribe_audio(clipboard, std::move(a), [&] { return client; });
    ASSERT_FALSE(r.has_value());
    if (c.refused) {
      EXPECT_EQ(r.error(), "Transcription request failed: builder error") << c.token;
    } else {
      EXPECT_EQ(r.error(), "Transcription request failed: error sending request for url "
                           "(http://127.0.0.1:9/api/desktop/transcribe)")
          << c.token;
    }
    EXPECT_EQ(r.error().find(c.token), std::string::npos);
  }
}

}  // namespace
}  // namespace murvo
