// Client-side cost of one transcription call: Base64 decode of a 60 s recording (~1 MB), form
// build, reply parse, and the whole call against the fake backend answering at once, next to a
// plain libcurl POST of the same form on a kept connection (the floor any client pays).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "common/base64.h"
#include "fake-backend/fake_backend.h"
#include "fake/fake_services.h"
#include "transcription/records.h"
#include "transcription/transcribe.h"

namespace {

using namespace murvo;

// Bytes before Base64. Encoded with padding they become 333,334 groups of four, which is 1,333,336
// characters.
constexpr std::size_t kAudioBytes = 1'000'000;  // about 60 s of compressed speech at ~128 kbit/s

const std::vector<std::uint8_t>& audio() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kAudioBytes);
    std::uint32_t x = 12345;
    // The generator wraps modulo 2^32, and just its top byte is kept because the low bits of such
    // a sequence repeat after short cycles. From 12345 the first state is 3554416254, which gives
    // the byte 211.
    for (auto& v : b) v = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    return b;
  }();
  return bytes;
}

const std::string& audio_base64() {
  static const std::string text = base64_encode(audio());
  return text;
}

constexpr std::string_view kReply =
    R"({"text":"Hello there, this is a sixty second dictation transcribed by the backend.","provider":"openai",)"
    R"("warnings":[],"detected_language":"en","privacy_receipt":{"audio_retention_policy":"none",)"
    R"("audio_received_at":"2024-06-01T10:00:00Z","transcribed_at":"2024-06-01T10:00:01Z",)"
    R"("audio_discarded_at":"2024-06-01T10:00:01Z","audio_in_memory_ms":812},"timings":{"stt_ms":700,"total_ms":812}})";

// Shared by the two call benchmarks. The second static configures the backend once, and it must
// come after b because its initialiser already sends control calls to it.
testing::FakeBackend& backend() {
  static testing::FakeBackend b;
  static const bool configured = [] {
    b.control("keepBodies", {{"value", false}});
    b.control("default", {{"route", "POST /api/desktop/transcribe"}, {"reply", {{"status", 200}, {"body", kReply}}}});
    return true;
  }();
  (void)configured;
  return b;
}

void BM_Base64Decode60s(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = base64_decode_strict(audio_base64());
    benchmark::DoNotOptimize(bytes);
  }
  // Counts the Base64 characters read, not the bytes produced, so the reported rate is about a
  // third above the rate of decoded audio.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * audio_base64().size()));
}
BENCHMARK(BM_Base64Decode60s)->Unit(benchmark::kMicrosecond);

void BM_FormBuild(benchmark::State& state) {
  for (auto _ : state) {
    MultipartForm form;
    form.add_text("mode", "dictation");
    form.add_text("target_language", "en");
    form.add_text("source", "desktop");
    form.add_file("file", "microphone.webm", "audio/webm;codecs=opus", audio());
    form.add_text("store_history", "true");
    auto body = form.finish();
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_FormBuild)->Unit(benchmark::kMicrosecond);

// kReply must stay a text that deserialises, since the reply is used without a test.
void BM_ReplyParse(benchmark::State& state) {
  for (auto _ : state) {
    auto reply = BackendTranscriptionResponse::deserialize(kReply);
    TranscriptionResult result;
    result.text = reply->text;
    result.privacy_receipt = normalize_privacy_receipt(reply->privacy_receipt);
    result.timings = reply->timings;
    auto json = result.to_json();
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_ReplyParse)->Unit(benchmark::kMicrosecond);

// The arguments are rebuilt in each iteration because the call takes them by move, so copying the
// Base64 text is part of the measured time.
void BM_TranscribeCall(benchmark::State& state) {
  auto& b = backend();
  platform::fake::FakeClipboard clipboard;
  int n = 0;
  for (auto _ : state) {
    TranscribeArgs a;
    a.audio_base64 = audio_base64();  // the command owns and releases its copy
    a.mime_type = "audio/webm;codecs=opus";
    a.mode = "dictation";
    a.target_language = "en";
    a.store_history = true;
    a.backend_url = b.url();
    a.auth_token = "bench-token";
    auto r = transcribe_audio(clipboard, std::move(a), backend_http_client);
    if (!r) state.SkipWithError(r.error().c_str());
    // At calls 200, 400 and so on the backend is reset with the clock stopped, which keeps that
    // upkeep out of the time per call.
    if (++n % 200 == 0) {
      state.PauseTiming();
      b.reset();
      state.ResumeTiming();
    }
  }
}
// Wall time is reported because waiting for the backend uses no CPU time on this thread.
BENCHMARK(BM_TranscribeCall)->Unit(benchmark::kMillisecond)->UseRealTime();

// libcurl aborts a transfer when this callback returns another count than it was given, so the
// full size is claimed although the bytes are dropped.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// The same form POSTed by a bare libcurl handle kept between iterations.
void BM_PlainCurlPost(benchmark::State& state) {
  auto& b = backend();
  // Built before the loop, so unlike BM_TranscribeCall an iteration pays for the transfer alone.
  MultipartForm form;
  form.add_text("mode", "dictation");
  form.add_text("target_language", "en");
  form.add_text("source", "desktop");
  form.add_file("file", "microphone.webm", "audio/webm;codecs=opus", audio());
  form.add_text("store_history", "true");
  const std::string type = "Content-Type: " + form.content_type();
  const std::string body = form.finish();
  const std::string url = b.url() + "/api/desktop/transcribe";
  CURL* e = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, type.c_str());
  headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
  // A header without a value removes libcurl's own one. Otherwise a large POST may ask for
  // 100-continue and wait for it before sending the body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying, so body must outlive the last perform.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  // The size is given explicitly because the audio contains zero bytes, where a strlen would stop.
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  int n = 0;
  for (auto _ : state) {
    if (curl_easy_perform(e) != CURLE_OK) state.SkipWithError("curl failed");
    if (++n % 200 == 0) {
      state.PauseTiming();
      b.reset();
      state.ResumeTiming();
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
}
BENCHMARK(BM_PlainCurlPost)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
