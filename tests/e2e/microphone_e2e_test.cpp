// The microphone and the sound output as the private desktop's sound server sees them, on the
// real application: the warm-up's brief recording stream, nothing recording or playing while
// idle, a microphone muted or gone mid-dictation, speech that ends into digital silence under
// auto-stop, a short word on a gated microphone, streaming dictation in the real engine and its
// microphone lost, a page reloaded while its capture records or opens, a desktop with no
// microphone at all, where the sound server's default source is the speakers' monitor, and a
// dictation from the tray while the main window is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/x11_probe.h"
#include "transcription/microphone.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "microphone-e2e-token";
constexpr const char* kClientTitle = "Notes — microphone e2e";
constexpr const char* kSpoken = "hello from the microphone";
constexpr const char* kMainTitle = "Murvo — Voice Typing";
constexpr const char* kNoMicrophone = "No microphone was found. Connect a microphone and try again.";
const OJson kOpenCall = {{"window", "main"}, {"cmd", "murvo_microphone_open"}};
const OJson kOpenAnswered = {{"window", "main"}, {"cmd", "murvo_microphone_open"}, {"ok", true}};

// Murvo's dictation streams on the sound server (the tone player's are playback streams).
int murvo_streams() { return static_cast<int>(recording_streams_named(kMicrophoneStreamName).size()); }

std::string describe(const std::vector<SoundStream>& streams, double origin) {
  std::string out;
  for (auto& s : streams) {
    char line[200];
    std::snprintf(line, sizeof line, "  %s #%d %s: +%.0f ms to %s\n", s.recording ? "recording" : "playback", s.index,
                  s.application.empty() ? "(gone before looked up)" : s.application.c_str(), s.opened_ms - origin,
                  s.closed_ms < 0 ? "still open" : std::to_string(static_cast<long>(s.closed_ms - origin)).c_str());
    out += line;
  }
  return out;
}

class MicrophoneE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend_ = new FakeBackendProcess();
    ASSERT_TRUE(backend_->ok()) << "fake backend did not start";
    ASSERT_TRUE(disable_key_repeat());
    tone_ = make_tone(600, 1000, 0.05, 16000);
    second_tone_ = make_tone(600, 1500, 0.05, 16000);
    // speech the silence detector takes for voice: its threshold is never above -25 dBFS
    loud_tone_ = make_tone(600, 1000, 0.3, 16000);
    // a short word on a gated microphone: 0.3 s of voice, then exact digital zeros (undithered)
    word_ = "/tmp/murvo-e2e-word-" + std::to_string(getpid()) + ".wav";
    ASSERT_EQ(run_shell("sox -q -D -n -r 16000 -c 1 -b 16 " + word_ + " synth 0.3 sine 1000 vol 0.3 pad 0 4"), 0);
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
    for (auto* tone : {&tone_, &second_tone_, &loud_tone_, &word_}) std::remove(tone->c_str());
  }
  void SetUp() override {
    ASSERT_TRUE(backend_->control({{"op", "reset"}}));
    Json reply = {{"status", 200}, {"json", {{"text", kSpoken}, {"provider", "fake-backend"}}}};
    ASSERT_TRUE(backend_->control({{"op", "default"}, {"route", "POST /api/desktop/transcribe"}, {"reply", reply}}));
  }

  bool load_page(HarnessClient& app, bool streaming, const std::string& behavior) {
    // the default hotkey: no "hotkey" in the record
    Json settings = {{"backendUrl", backend_->url()},
                     {"hotkeyBehavior", behavior},
                     {"silenceSensitivity", "medium"},
                     {"pasteBehavior", "direct"},
                     {"mode", "clean"},
                     {"streamingTranscription", streaming}};
    return restart_page(
        app, *backend_,
        {{"murvo.desktop.settings.v1", settings.dump()},
         {"murvo.desktop.consent.v1",
          R"({"usageAnalyticsOptedIn":false,"crashReportsOptedIn":false,"decidedAt":"2026-01-01T00:00:00.000Z","policyVersion":1})"}},
        kDefaultDictationHotkey);
  }

  // Waits for the application, signs it in and starts our page on the fake backend: once this
  // returns, a press starts a dictation.
  void start_signed_in(HarnessClient& app, bool streaming, const std::string& behavior = "toggle") {
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_TRUE(wait_page(app)) << app.stderr_text();
    ASSERT_TRUE(seed_session_token(kToken));
    ASSERT_TRUE(load_page(app, streaming, behavior)) << app.stderr_text();
    ASSERT_TRUE(wait_dictation_idle(app));
  }

  // Presses the hotkey once; the "recording" phase event, or nothing.
  std::optional<HarnessEvent> press(HarnessClient& app, const std::string& phase) {
    std::size_t from = app.event_count();
    xtest_keys(kDefaultDictationKeys, true);
    xtest_keys(kDefaultDictationKeys, false);
    return app.wait_event_from(from, "murvo:indicator-phase", phase, 30s);
  }

  // Another X client in front, which the dictation's text is pasted into.
  void client_in_front(XClientProcess& client) {
    XProbe probe;
    client.send("activate");
    ASSERT_TRUE(eventually([&] { return probe.active_window() == client.window(); }));
  }

  // The dictation's text reached the client, and the page is idle again.
  void expect_delivered(HarnessClient& app, XClientProcess& client, std::size_t from) {
    auto done = app.wait_event_from(from, "murvo:indicator-phase", "done", 60s);
    ASSERT_TRUE(done) << app.describe_events(from) << app.stderr_text();
    auto pasted = client.wait_for("pasted", 20s);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(Json::parse(*pasted).get<std::string>(), kSpoken);
    ASSERT_TRUE(wait_dictation_idle(app));
  }

  // The one upload of the dictation, decoded.
  static std::optional<PcmWav> only_upload() {
    auto uploads = backend_->uploads();
    EXPECT_EQ(uploads.size(), 1u) << "one upload per dictation";
    if (uploads.empty() || !uploads.back()["dataBase64"].is_string()) return std::nullopt;
    EXPECT_EQ(uploads.back().value("contentType", ""), "audio/webm;codecs=opus");
    return decode_webm_opus(base64_decode(uploads.back()["dataBase64"].get<std::string>()));
  }

  // The one upload since the `from`th, decoded.
  static std::optional<PcmWav> upload_since(std::size_t from) {
    auto uploads = backend_->uploads(true, from);
    EXPECT_EQ(uploads.size(), 1u) << "one upload per dictation";
    if (uploads.empty() || !uploads.back()["dataBase64"].is_string()) return std::nullopt;
    return decode_webm_opus(base64_decode(uploads.back()["dataBase64"].get<std::string>()));
  }

  static std::size_t transcriptions() {
    std::size_t n = 0;
    for (auto& r : backend_->requests())
      n += r.value("method", "") == "POST" && r.value("path", "") == "/api/desktop/transcribe";
    return n;
  }

  enum class ReloadAt { recording, press };
  void reload_then_dictate(ReloadAt moment);

  static FakeBackendProcess* backend_;
  static std::string tone_, second_tone_, loud_tone_, word_;
};

FakeBackendProcess* MicrophoneE2E::backend_ = nullptr;
std::string MicrophoneE2E::tone_;
std::string MicrophoneE2E::second_tone_;
std::string MicrophoneE2E::loud_tone_;
std::string MicrophoneE2E::word_;

const std::vector<int> kFrequencies = {250, 500, 750, 1000, 1250, 1500, 2000};

// The samples from `from_s` to `to_s` seconds (clamped to the recording).
PcmWav part(const PcmWav& wav, double from_s, double to_s) {
  PcmWav out = wav;
  auto at = [&](double s) {
    return std::clamp<std::size_t>(std::size_t(std::max(0.0, s) * wav.rate), 0, wav.samples.size());
  };
  out.samples.assign(wav.samples.begin() + at(from_s), wav.samples.begin() + std::max(at(from_s), at(to_s)));
  return out;
}

// The private desktop's microphone muted at the sound server, as a mic-mute key does it; unmuted
// when this goes, whatever the test's outcome.
class MutedMicrophone {
 public:
  MutedMicrophone() : ok_(run_shell("pactl set-source-mute @DEFAULT_SOURCE@ 1") == 0) {}
  ~MutedMicrophone() { run_shell("pactl set-source-mute @DEFAULT_SOURCE@ 0"); }
  MutedMicrophone(const MutedMicrophone&) = delete;
  MutedMicrophone& operator=(const MutedMicrophone&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

std::string slip_state(HarnessClient& app) {
  return page_eval(app, "return document.querySelector('[data-slip-state]')?.dataset.slipState ?? '';");
}

std::string slip_error_text(HarnessClient& app) {
  return page_eval(app, "return document.querySelector('.slip-error__body')?.textContent ?? '';");
}

// How long the recording holds the tone: its 10-ms pieces above a quarter of the loudest one's level.
double voiced_seconds(const PcmWav& wav) {
  const std::size_t piece = static_cast<std::size_t>(wav.rate / 100);
  std::vector<double> levels;
  for (std::size_t at = 0; piece > 0 && at + piece <= wav.samples.size(); at += piece) {
    double sum = 0;
    for (std::size_t i = at; i < at + piece; ++i) sum += double(wav.samples[i]) * wav.samples[i];
    levels.push_back(std::sqrt(sum / double(piece)));
  }
  double loudest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
  auto voiced = std::count_if(levels.begin(), levels.end(), [&](double l) { return loudest > 0 && l > loudest / 4; });
  return double(voiced) * double(piece) / wav.rate;
}

TEST_F(MicrophoneE2E, RecordsOnlyWhileDictatingAndPlaysNothingWhileIdle) {
  SinkPlayer tone(tone_);
  StreamWatch watch;  // from before the application starts: its warm-up is seen too
  double origin = wall_ms();
  HarnessClient app;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(app, false));
  // both pages (the first on the build's backend, then ours) have warmed up by now; give a
  // stream they might still open the time to show
  ASSERT_TRUE(watch.wait_product_idle(20s)) << describe(watch.product_streams(), origin);
  std::this_thread::sleep_for(3s);  // idle, as a user's desktop after start-up

  double first_press = wall_ms();
  auto before = watch.product_streams();
  // The warm-up opens the microphone and stops its tracks at once: a recording stream, if the
  // engine started one, lives for moments, and nothing plays.
  for (auto& s : before) {
    EXPECT_TRUE(s.recording) << "a playback stream before the first press\n" << describe(before, origin);
    EXPECT_GE(s.closed_ms, 0) << "a stream still open at the first press\n" << describe(before, origin);
    EXPECT_LT(s.closed_ms - s.opened_ms, 300) << "the warm-up listened\n" << describe(before, origin);
  }
  EXPECT_LE(before.size(), 2u) << "more than one warm-up per page\n" << describe(before, origin);

  XClientProcess client(kClientTitle);
  XProbe probe;
  client.send("activate");
  ASSERT_TRUE(eventually([&] { return probe.active_window() == client.window(); }));

  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE("dictation " + std::to_string(n + 1));
    ASSERT_TRUE(wait_dictation_idle(app));
    ASSERT_TRUE(press(app, "recording")) << app.stderr_text();
    std::this_thread::sleep_for(1s);  // the user speaks
    std::size_t before_stop = app.event_count();
    ASSERT_TRUE(press(app, "processing"));
    auto done = app.wait_event_from(before_stop, "murvo:indicator-phase", "done", 60s);
    ASSERT_TRUE(done) << app.describe_events(before_stop);
    auto pasted = client.wait_for("pasted", 20s);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(Json::parse(*pasted).get<std::string>(), kSpoken);
    // the microphone and the output let go of once the text is out: bounded wait for the state,
    // then the times the sound server reported
    ASSERT_TRUE(watch.wait_product_idle(20s)) << describe(watch.product_streams(), origin);
    double last_closed = 0;
    bool played = false;
    for (auto& s : watch.product_streams()) {
      if (s.opened_ms < first_press) continue;
      last_closed = std::max(last_closed, s.closed_ms);
      played = played || !s.recording;
    }
    EXPECT_FALSE(played) << "a dictation played something\n" << describe(watch.product_streams(), origin);
    EXPECT_LE(last_closed - done->at_ms, 2000) << "streams of the dictation outlived its text\n"
                                               << describe(watch.product_streams(), origin);
    std::this_thread::sleep_for(n == 0 ? 300ms : 2500ms);  // the user's pause
  }
  std::printf("[ STREAMS  ] %s", describe(watch.product_streams(), origin).c_str());
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(MicrophoneE2E, AMicrophoneMutedMidDictationIsSilenceAndTheStopSendsTheSpeechFromBeforeAndAfterIt) {
  std::optional<SinkPlayer> voice(std::in_place, tone_);
  HarnessClient app;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(app, false));
  XClientProcess client(kClientTitle);
  ASSERT_NO_FATAL_FAILURE(client_in_front(client));

  std::size_t from = app.event_count();
  auto started = press(app, "recording");
  ASSERT_TRUE(started) << app.stderr_text();
  std::this_thread::sleep_for(1500ms);  // the user speaks
  double muted_at = wall_ms();
  double unmuted_at = 0;
  {
    MutedMicrophone mute;
    ASSERT_TRUE(mute.ok());
    std::this_thread::sleep_for(2500ms);  // muted; what the user says meanwhile is not heard
    // the dictation goes on through the mute
    EXPECT_EQ(slip_state(app), "recording") << app.describe_events(from);
    voice.emplace(second_tone_);  // and says something else once unmuted
    unmuted_at = wall_ms();
  }
  std::this_thread::sleep_for(1500ms);
  double stop_at = wall_ms();
  std::size_t before_stop = app.event_count();
  ASSERT_TRUE(press(app, "processing")) << "the stop press did not stop the dictation\n" << app.describe_events(from);
  ASSERT_NO_FATAL_FAILURE(expect_delivered(app, client, before_stop));
  EXPECT_FALSE(app.wait_event_from(before_stop, "murvo:indicator-phase", "recording", 0ms))
      << "the stop press started another dictation\n"
      << app.describe_events(from);

  auto audio = only_upload();
  ASSERT_TRUE(audio) << "the upload does not decode as WebM/Opus";
  double before = (muted_at - started->at_ms) / 1000, after = (stop_at - unmuted_at) / 1000;
  // what was said before the mute opens the upload, what was said after it closes it
  EXPECT_GE(audio->seconds(), before + after - 0.5) << before << " s before the mute, " << after << " s after";
  EXPECT_EQ(loudest_frequency(part(*audio, 0, before - 0.3), kFrequencies), 1000);
  EXPECT_EQ(loudest_frequency(part(*audio, audio->seconds() - (after - 0.5), audio->seconds()), kFrequencies), 1500);
  std::printf("[ MUTED    ] %.2f s before the mute, %.2f s after it; uploaded %.2f s\n", before, after,
              audio->seconds());
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(MicrophoneE2E, AutoStopStopsBySpeechEndingIntoDigitalSilenceAndDeliversIt) {
  std::optional<SinkPlayer> voice(std::in_place, loud_tone_);
  HarnessClient app;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(app, false, "auto_stop"));
  XClientProcess client(kClientTitle);
  ASSERT_NO_FATAL_FAILURE(client_in_front(client));

  std::size_t from = app.event_count();
  auto started = press(app, "recording");
  ASSERT_TRUE(started) << app.stderr_text();
  std::this_thread::sleep_for(2s);  // the user speaks, then stops: the sink plays nothing
  voice.reset();
  double quiet_at = wall_ms();
  auto processing = app.wait_event_from(from, "murvo:indicator-phase", "processing", 30s);
  ASSERT_TRUE(processing) << "the silence never stopped the dictation\n" << app.describe_events(from);
  // not while the user spoke
  EXPECT_GT(processing->at_ms, quiet_at);
  ASSERT_NO_FATAL_FAILURE(expect_delivered(app, client, from));

  auto audio = only_upload();
  ASSERT_TRUE(audio) << "the upload does not decode as WebM/Opus";
  double spoken = (quiet_at - started->at_ms) / 1000;
  EXPECT_GE(audio->seconds(), spoken - 0.25);
  EXPECT_EQ(loudest_frequency(*audio, kFrequencies), 1000);
  std::printf(
      "[ AUTOSTOP ] spoke %.2f s; stopped %.0f ms after the speech ended (silence time 1800 ms); uploaded %.2f s\n",
      spoken, processing->at_ms - quiet_at, audio->seconds());
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(MicrophoneE2E, AMicrophoneLostMidDictationStillDeliversTheSecondItHeard) {
  SinkPlayer tone(tone_);
  HarnessClient app;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(app, false));
  ASSERT_TRUE(eventually([] { return recording_streams() == 0; }, 20000));
  XClientProcess client(kClientTitle);
  ASSERT_NO_FATAL_FAILURE(client_in_front(client));

  std::size_t from = app.event_count();
  auto started = press(app, "recording");
  ASSERT_TRUE(started) << app.stderr_text();
  std::this_thread::sleep_for(1s);  // the user speaks, then the microphone goes away
  double lost_at = wall_ms();
  ASSERT_GE(end_product_recording_streams(), 1);
  std::this_thread::sleep_for(3s);  // the user, unaware, speaks on a while, then stops
  // Where the engine ends the track, the dictation has stopped by itself; WebKitGTK keeps the
  // dead track live, rendering zeros, and the dictation goes on until the user's stop press.
  bool ended_by_engine = slip_state(app) != "recording";
  if (!ended_by_engine) {
    ASSERT_TRUE(press(app, "processing")) << app.describe_events(from);
  }
  ASSERT_NO_FATAL_FAILURE(expect_delivered(app, client, from));
  EXPECT_NE(slip_state(app), "error");

  auto audio = only_upload();
  ASSERT_TRUE(audio) << "the upload does not decode as WebM/Opus";
  double heard = (lost_at - started->at_ms) / 1000;
  EXPECT_GE(audio->seconds(), heard - 0.25);
  EXPECT_EQ(loudest_frequency(*audio, kFrequencies), 1000);
  std::printf(
      "[ LOST     ] %s; heard %.2f s, uploaded %.2f s\n",
      ended_by_engine ? "the engine ended the track" : "the engine kept the dead track live: stopped by the press",
      heard, audio->seconds());
  EXPECT_TRUE(eventually([] { return recording_streams() == 0; }, 20000)) << "microphone left open";
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(MicrophoneE2E, StreamingShowsLiveTextWhileSpeakingAndDeliversItWhole) {
  SinkPlayer tone(tone_);
  HarnessClient app;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(app, true));
  Json reply = {{"status", 200}, {"json", {{"text", "word"}, {"provider", "fake-backend"}}}};
  ASSERT_TRUE(backend_->control({{"op", "default"}, {"route", "POST /api/desktop/transcribe"}, {"reply", reply}}));

  XClientProcess client(kClientTitle);
  XProbe probe;
  client.send("activate");
  ASSERT_TRUE(eventually([&] { return probe.active_window() == client.window(); }));

  auto started = press(app, "recording");
  ASSERT_TRUE(started) << app.stderr_text();
  // a chunk is cut every 3 s and transcribed while the user still speaks
  std::string live;
  ASSERT_TRUE(eventually(
      [&] {
        live = page_eval(app,
                         "const s = document.querySelector('[data-slip-state]'); return s?.dataset.slipState === "
                         "'recording' ? (s.querySelector('.slip-live')?.textContent ?? '') : 'ended';");
        return live.find("word") != std::string::npos || live == "ended";
      },
      20000));
  ASSERT_NE(live, "ended") << "no live text before the stop";
  std::this_thread::sleep_for(2s);  // and speaks on into the next chunk
  double stop_at = wall_ms();
  std::size_t before_stop = app.event_count();
  ASSERT_TRUE(press(app, "processing"));
  auto pasted = client.wait_for("pasted", 60s);
  ASSERT_TRUE(pasted) << app.describe_events(before_stop);

  auto uploads = backend_->uploads();
  ASSERT_GE(uploads.size(), 2u);
  double uploaded = 0;
  std::string whole;
  for (auto& upload : uploads) {
    EXPECT_EQ(upload.value("contentType", ""), "audio/wav");
    EXPECT_EQ(upload["fields"].value("mode", ""), "transcribe_only");
    auto wav = parse_pcm_wav(base64_decode(upload["dataBase64"].get<std::string>()));
    ASSERT_TRUE(wav) << "a chunk that is not a PCM WAV";
    EXPECT_EQ(wav->rate, 16000);
    EXPECT_EQ(loudest_frequency(*wav, {250, 500, 750, 1000, 1250, 1500, 2000}), 1000);
    uploaded += wav->seconds();
    whole += whole.empty() ? "word" : " word";
  }
  // every chunk's text, in order, and the audio from "recording" to the stop in the chunks
  EXPECT_EQ(Json::parse(*pasted).get<std::string>(), whole);
  double recorded = (stop_at - started->at_ms) / 1000;
  EXPECT_GE(uploaded, recorded - 0.25) << "recorded " << recorded << " s";
  std::printf("[ STREAMED ] %zu chunks, recorded %.2f s, uploaded %.2f s\n", uploads.size(), recorded, uploaded);
  EXPECT_TRUE(eventually([] { return recording_streams() == 0; }, 20000)) << "microphone left open";
  EXPECT_EQ(app.close_and_wait(), 0);
}

// A dictation's page reloaded under it (the "Reload" of the error screen, "Reset settings"):
// while it records, or right at the press, while the core is still opening the microphone. By a
// second after the new page is back no Murvo recording stream is left (the new page's own warm-up
// opens and closes one meanwhile), and the next press dictates and pastes.
void MicrophoneE2E::reload_then_dictate(ReloadAt moment) {
  SinkPlayer tone(tone_);
  StreamWatch watch;
  double origin = wall_ms();
  HarnessClient app;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(app, false));
  XClientProcess client(kClientTitle);
  ASSERT_NO_FATAL_FAILURE(client_in_front(client));
  ASSERT_TRUE(eventually([] { return murvo_streams() == 0; }, 20000)) << describe(watch.product_streams(), origin);

  std::size_t from = app.event_count();
  xtest_keys(kDefaultDictationKeys, true);
  xtest_keys(kDefaultDictationKeys, false);
  if (moment == ReloadAt::recording) {
    ASSERT_TRUE(app.wait_event_from(from, "murvo:indicator-phase", "recording", 30s)) << app.describe_events(from);
    ASSERT_EQ(murvo_streams(), 1) << describe(watch.product_streams(), origin);
    std::this_thread::sleep_for(1s);  // the user speaks
  } else {
    ASSERT_TRUE(app.wait_event_from(from, "harness:page-call", kOpenCall, 30s)) << app.describe_events(from);
  }
  std::size_t reload_from = app.event_count();
  double reload_at = wall_ms();
  ASSERT_TRUE(reload_page(app)) << app.stderr_text();
  auto back = std::chrono::steady_clock::now();
  double back_at = wall_ms();
  int left = murvo_streams();
  while (left > 0 && std::chrono::steady_clock::now() < back + 1s) {
    std::this_thread::sleep_for(20ms);
    left = murvo_streams();
  }
  EXPECT_EQ(left, 0) << "Murvo recording streams still open 1 s after the page was back (reload asked at +"
                     << static_cast<long>(reload_at - origin) << " ms, page back at +"
                     << static_cast<long>(back_at - origin) << " ms)\n"
                     << describe(watch.product_streams(), origin);
  if (moment == ReloadAt::press) {
    auto answered = app.wait_event_from(from, "harness:page-answer", kOpenAnswered, 0ms);
    std::printf(
        "[ RELOAD   ] the open was answered %s\n",
        !answered ? "never (or not yet)"
                  : (std::to_string(static_cast<long>(answered->at_ms - reload_at)) + " ms after the reload was asked")
                        .c_str());
  }

  // the new page is back on its stored session and settings: the next press dictates
  ASSERT_TRUE(app.wait_page_calls({"register_global_hotkey"}, reload_from)) << app.stderr_text();
  ASSERT_TRUE(app.wait_hotkey_slot("dictation", kDefaultDictationHotkey));
  ASSERT_TRUE(wait_dictation_idle(app)) << app.stderr_text();
  std::size_t uploads_before = backend_->uploads(false).size();
  ASSERT_TRUE(press(app, "recording")) << app.stderr_text();
  std::this_thread::sleep_for(1s);  // the user speaks
  std::size_t before_stop = app.event_count();
  ASSERT_TRUE(press(app, "processing")) << app.describe_events(before_stop);
  ASSERT_NO_FATAL_FAILURE(expect_delivered(app, client, before_stop));
  EXPECT_EQ(backend_->uploads(false).size(), uploads_before + 1);
  EXPECT_TRUE(eventually([] { return murvo_streams() == 0; }, 20000))
      << "Murvo recording streams open after the next dictation's text\n"
      << describe(watch.product_streams(), origin);
  std::printf("[ STREAMS  ] %s", describe(watch.product_streams(), origin).c_str());
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(MicrophoneE2E, AReloadWhileRecordingLeavesNoRecordingStream) { reload_then_dictate(ReloadAt::recording); }
TEST_F(MicrophoneE2E, AReloadAtThePressLeavesNoRecordingStream) { reload_then_dictate(ReloadAt::press); }

TEST_F(MicrophoneE2E, WithNoMicrophoneADictationSaysSoAndRecordsNotWhatTheSpeakersPlay) {
  SinkPlayer speakers(tone_);  // the speakers play all along
  HarnessClient app;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(app, false));
  XClientProcess client(kClientTitle);
  ASSERT_NO_FATAL_FAILURE(client_in_front(client));
  ASSERT_TRUE(eventually([] { return murvo_streams() == 0; }, 20000));
  {
    WithoutTheMicrophone gone;
    ASSERT_TRUE(gone.removed()) << "the default source is " << default_source();
    // the server falls back to the speakers' monitor, as on a machine without an input
    ASSERT_TRUE(eventually([] { return default_source().ends_with(".monitor"); }, 10000)) << default_source();
    std::size_t transcriptions_before = transcriptions();
    std::size_t from = app.event_count();
    xtest_keys(kDefaultDictationKeys, true);
    xtest_keys(kDefaultDictationKeys, false);
    std::string state;
    eventually([&] { return (state = slip_state(app)) == "error" || state == "recording"; });
    EXPECT_EQ(state, "error") << "a dictation started on " << default_source() << "\n" << app.describe_events(from);
    if (state == "recording") {
      // what it hears is the speakers; the user stops it
      std::this_thread::sleep_for(1s);
      ASSERT_TRUE(press(app, "processing"));
      client.wait_for("pasted", 20s);
    }
    ASSERT_TRUE(wait_dictation_idle(app));
    EXPECT_EQ(slip_error_text(app), kNoMicrophone);
    EXPECT_TRUE(eventually([] { return murvo_streams() == 0; }, 20000)) << "a recording stream stays open";
    EXPECT_EQ(transcriptions(), transcriptions_before) << "the speakers' sound was uploaded";
  }
  // the microphone connected again: the next press records it
  ASSERT_EQ(default_source(), "test_mic");
  std::size_t uploads_before = backend_->uploads(false).size();
  ASSERT_TRUE(press(app, "recording")) << app.stderr_text();
  std::this_thread::sleep_for(1s);  // the user speaks
  std::size_t before_stop = app.event_count();
  ASSERT_TRUE(press(app, "processing"));
  ASSERT_NO_FATAL_FAILURE(expect_delivered(app, client, before_stop));
  auto audio = upload_since(uploads_before);
  ASSERT_TRUE(audio) << "the upload does not decode as WebM/Opus";
  EXPECT_EQ(loudest_frequency(*audio, kFrequencies), 1000);
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(MicrophoneE2E, AShortWordOnAGatedMicrophoneUploadsTheTimeRecordedAndIsTranscribed) {
  HarnessClient app;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(app, false));
  XClientProcess client(kClientTitle);
  ASSERT_NO_FATAL_FAILURE(client_in_front(client));
  ASSERT_TRUE(eventually([] { return murvo_streams() == 0; }, 20000));

  // The sink plays nothing: the microphone gives exact zeros. Once it is open the user says one
  // short word, and the gate gives zeros again after it.
  std::size_t from = app.event_count();
  double pressed_at = wall_ms();
  xtest_keys(kDefaultDictationKeys, true);
  xtest_keys(kDefaultDictationKeys, false);
  ASSERT_TRUE(app.wait_event_from(from, "harness:page-answer", kOpenAnswered, 30s)) << app.describe_events(from);
  SinkPlayer word(word_);
  auto started = app.wait_event_from(from, "murvo:indicator-phase", "recording", 30s);
  ASSERT_TRUE(started) << app.describe_events(from);
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(started->at_ms + 2500 - wall_ms()));
  double stop_at = wall_ms();
  std::size_t before_stop = app.event_count();
  auto processing = press(app, "processing");
  ASSERT_TRUE(processing) << app.describe_events(from);
  ASSERT_TRUE(wait_dictation_idle(app));
  ASSERT_NE(slip_state(app), "error") << "the word was not transcribed; the slip says \"" << slip_error_text(app)
                                      << "\"; " << transcriptions() << " uploads";
  ASSERT_NO_FATAL_FAILURE(expect_delivered(app, client, before_stop));

  auto audio = only_upload();
  ASSERT_TRUE(audio) << "the upload does not decode as WebM/Opus";
  double recorded = (stop_at - started->at_ms) / 1000, span = (processing->at_ms - pressed_at) / 1000;
  EXPECT_GE(audio->seconds(), recorded - 0.25) << "recorded " << recorded << " s";
  EXPECT_LE(audio->seconds(), span + 0.5) << span << " s from the press to the processing phase";
  EXPECT_EQ(loudest_frequency(*audio, kFrequencies), 1000);
  EXPECT_LT(voiced_seconds(*audio), 0.6) << "the word is short";
  std::printf("[ GATED    ] recorded %.2f s, uploaded %.2f s, %.2f s of it the word\n", recorded, audio->seconds(),
              voiced_seconds(*audio));
  EXPECT_EQ(app.close_and_wait(), 0);
}

// The user closed the main window (it hides to the tray) and dictates from the hotkey: the
// hidden page still records the whole time and encodes it.
TEST_F(MicrophoneE2E, WithTheMainWindowClosedToTheTrayADictationIsRecordedWhole) {
  SinkPlayer tone(tone_);
  HarnessClient app;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(app, false));
  XProbe probe;
  std::optional<XWindowInfo> main_window;
  auto main_hidden = [&] {
    auto now = probe.find_one(kMainTitle);
    return now && !now->mapped;
  };
  ASSERT_TRUE(eventually([&] { return (main_window = probe.find_one(kMainTitle)) && main_window->mapped; }));
  probe.request_close(main_window->id);
  ASSERT_TRUE(eventually(main_hidden));
  ASSERT_TRUE(eventually([&] { return page_eval(app, "return document.visibilityState;") == "hidden"; }));
  XClientProcess client(kClientTitle);
  ASSERT_NO_FATAL_FAILURE(client_in_front(client));
  ASSERT_TRUE(eventually([] { return murvo_streams() == 0; }, 20000));

  auto started = press(app, "recording");
  ASSERT_TRUE(started) << app.stderr_text();
  std::this_thread::sleep_for(2s);  // the user speaks
  double stop_at = wall_ms();
  std::size_t before_stop = app.event_count();
  ASSERT_TRUE(press(app, "processing")) << app.describe_events(before_stop);
  ASSERT_NO_FATAL_FAILURE(expect_delivered(app, client, before_stop));

  auto audio = only_upload();
  ASSERT_TRUE(audio) << "the upload does not decode as WebM/Opus";
  double recorded = (stop_at - started->at_ms) / 1000;
  EXPECT_GE(audio->seconds(), recorded - 0.25) << "recorded " << recorded << " s";
  EXPECT_EQ(loudest_frequency(*audio, kFrequencies), 1000);
  EXPECT_GE(voiced_seconds(*audio), recorded - 0.5) << "the tone played the whole time";
  EXPECT_TRUE(main_hidden()) << "the dictation showed the main window";
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(MicrophoneE2E, AStreamingDictationWhoseMicrophoneIsLostEndsByItselfAndTranscribesWhatItHeard) {
  SinkPlayer tone(tone_);
  HarnessClient app;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(app, true));
  Json reply = {{"status", 200}, {"json", {{"text", "word"}, {"provider", "fake-backend"}}}};
  ASSERT_TRUE(backend_->control({{"op", "default"}, {"route", "POST /api/desktop/transcribe"}, {"reply", reply}}));
  XClientProcess client(kClientTitle);
  ASSERT_NO_FATAL_FAILURE(client_in_front(client));
  ASSERT_TRUE(eventually([] { return murvo_streams() == 0; }, 20000));

  std::size_t from = app.event_count();
  auto started = press(app, "recording");
  ASSERT_TRUE(started) << app.stderr_text();
  std::this_thread::sleep_for(2s);  // the user speaks, then the microphone goes away
  ASSERT_EQ(murvo_streams(), 1);
  double lost_at = wall_ms();
  // the sound server ends the stream, as it does when its device goes away
  ASSERT_EQ(end_product_recording_streams(), 1);
  // no stop is pressed
  auto processing = app.wait_event_from(from, "murvo:indicator-phase", "processing", 20s);
  ASSERT_TRUE(processing) << "the dictation kept recording after its microphone was lost; slip " << slip_state(app)
                          << "\n"
                          << app.describe_events(from);
  auto pasted = client.wait_for("pasted", 60s);
  ASSERT_TRUE(pasted) << app.describe_events(from);
  ASSERT_TRUE(wait_dictation_idle(app));
  EXPECT_NE(slip_state(app), "error");

  auto uploads = backend_->uploads();
  ASSERT_GE(uploads.size(), 1u);
  double uploaded = 0;
  std::string whole;
  for (auto& upload : uploads) {
    EXPECT_EQ(upload.value("contentType", ""), "audio/wav");
    auto wav = parse_pcm_wav(base64_decode(upload["dataBase64"].get<std::string>()));
    ASSERT_TRUE(wav) << "a chunk that is not a PCM WAV";
    EXPECT_EQ(loudest_frequency(*wav, kFrequencies), 1000);
    uploaded += wav->seconds();
    whole += whole.empty() ? "word" : " word";
  }
  EXPECT_EQ(Json::parse(*pasted).get<std::string>(), whole);
  double heard = (lost_at - started->at_ms) / 1000;
  EXPECT_GE(uploaded, heard - 0.25) << "heard " << heard << " s";
  std::printf("[ LOST     ] streaming: heard %.2f s, ended %.0f ms after the loss, %zu chunks of %.2f s\n", heard,
              processing->at_ms - lost_at, uploads.size(), uploaded);
  EXPECT_TRUE(eventually([] { return murvo_streams() == 0; }, 20000)) << "microphone left open";
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace murvo::testing
