#pragma once
// Pieces of the end-to-end runs: the fake backend process, the product executable as a child,
// the private desktop's audio (a tone into the sink, the microphone's recording streams) and the
// seeding of the keyring and of the page's storage.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/harness_client.h"
#include "support/sound_server.h"

namespace murvo::testing {

using Json = nlohmann::json;

class FakeBackendProcess {
 public:
  FakeBackendProcess();
  ~FakeBackendProcess();
  FakeBackendProcess(const FakeBackendProcess&) = delete;
  FakeBackendProcess& operator=(const FakeBackendProcess&) = delete;
  bool ok() const { return port_ > 0; }
  // The loopback URL of the port the system chose; handed to the product through its settings.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // One control operation ({"op":...} plus arguments); the "ok" value, or nothing on failure.
  std::optional<Json> control(Json op, std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::vector<Json> requests();
  // The uploads so far (from the index `from` on); without their audio (dataBase64) when
  // `with_data` is false.
  std::vector<Json> uploads(bool with_data = true, std::size_t from = 0);
  // Waits until the request log holds a request to this path.
  bool wait_request(const std::string& method, const std::string& path,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  int pid_ = -1, in_fd_ = -1, out_fd_ = -1, port_ = 0, next_id_ = 1;
  std::string buffer_;
};

// The product executable (build/murvo) as a child with its output in a log file.
class ProductProcess {
 public:
  explicit ProductProcess(const std::string& executable);
  ~ProductProcess();
  ProductProcess(const ProductProcess&) = delete;
  ProductProcess& operator=(const ProductProcess&) = delete;
  bool running();
  std::string log();
  void stop();

 private:
  int pid_ = -1;
  std::string log_path_;
};

// Runs a shell command; its exit code.
int run_shell(const std::string& command);
std::string shell_output(const std::string& command);

// `pactl subscribe` as a child: counts the recording streams opened and closed on the private
// sound server since it started.
class SourceOutputEvents {
 public:
  SourceOutputEvents();
  ~SourceOutputEvents();
  SourceOutputEvents(const SourceOutputEvents&) = delete;
  SourceOutputEvents& operator=(const SourceOutputEvents&) = delete;
  // Reads what arrived within the limit; the counts so far.
  int opened(std::chrono::milliseconds limit = std::chrono::milliseconds(0));
  int closed(std::chrono::milliseconds limit = std::chrono::milliseconds(0));

 private:
  void pump(std::chrono::milliseconds limit);
  int pid_ = -1, fd_ = -1, opened_ = 0, closed_ = 0;
  std::string buffer_;
};

// `pactl subscribe` on a thread of its own: every recording and playback stream of the private
// sound server that appeared after the watch started, with the wall-clock times (ms) it came and
// went and the application that owns it (looked up when it appears; empty when it was already
// gone, which only the product's brief warm-up stream is).
struct SoundStream {
  bool recording = false;  // a source-output; else a sink-input
  int index = -1;
  std::string application;
  double opened_ms = 0;
  double closed_ms = -1;  // still open while negative
};
class StreamWatch {
 public:
  StreamWatch();
  ~StreamWatch();
  StreamWatch(const StreamWatch&) = delete;
  StreamWatch& operator=(const StreamWatch&) = delete;
  // The streams of applications other than these (the tone player, the remap module's own).
  std::vector<SoundStream> streams_except(const std::vector<std::string>& applications);
  std::vector<SoundStream> product_streams() { return streams_except({"paplay"}); }
  // Waits until no product stream is open; false at the limit.
  bool wait_product_idle(std::chrono::milliseconds limit);

 private:
  void run();
  int pid_ = -1, fd_ = -1;
  std::vector<SoundStream> streams_;
  std::mutex mutex_;
  std::thread reader_;
};
// Ends every recording stream of the product on the private sound server, as the server does
// when the stream's device goes away (WebKitGTK keeps the track live and renders zeros); the
// number ended.
int end_product_recording_streams();

// Writes a mono sine WAV with sox (amplitude `volume`, `rate` Hz); the path.
std::string make_tone(double seconds, int hertz, double volume = 0.5, int rate = 48000);
// Plays a file into the default sink (the private microphone hears it); waits until done.
void play_into_sink(const std::string& wav);

// Plays a file into the default sink from a child process until it ends or this is destroyed.
class SinkPlayer {
 public:
  explicit SinkPlayer(const std::string& wav);
  ~SinkPlayer();
  SinkPlayer(const SinkPlayer&) = delete;
  SinkPlayer& operator=(const SinkPlayer&) = delete;
  bool playing();

 private:
  int pid_ = -1;
};

// A 16-bit PCM WAV file read back: its format and samples, or nothing when it is not one.
struct PcmWav {
  int rate = 0, channels = 0, bits = 0;
  std::vector<std::int16_t> samples;
  double seconds() const { return rate > 0 && channels > 0 ? double(samples.size()) / channels / rate : 0; }
};
std::optional<PcmWav> parse_pcm_wav(const std::string& bytes);
// A WebM/Opus file decoded to 16 kHz mono by GStreamer's own demuxer and decoder; nothing when
// it does not decode.
std::optional<PcmWav> decode_webm_opus(const std::string& bytes);
// The longest near-silent stretch (under a quarter of the tone's median level) between the
// tone's first and last moments, in seconds, within 2.5 ms: a dropout in the recording.
struct Dropout {
  double seconds = 0;    // 0: none
  double at_s = 0;       // where it starts in the file
  double tone_at_s = 0;  // where the tone starts
};
Dropout longest_dropout(const PcmWav& wav);
std::string base64_decode(const std::string& text);
// Of the given frequencies, the one with the most energy in the samples (Goertzel).
int loudest_frequency(const PcmWav& wav, const std::vector<int>& frequencies);

// The session token in the private keyring, where the product's credential store looks.
bool seed_session_token(const std::string& token);

double wall_ms();

// The page of the application's main window, driven through the harness's page probe.
// The script's answer as text (JSON for other values); empty when it failed.
std::string page_eval(HarnessClient& app, const std::string& script);
// The page itself (not the blank page before it) has loaded, and not the one that asked for a reload.
bool wait_page(HarnessClient& app);
// Reloads the main window's page as its own `location.reload()` does (the "Reload" of the error
// screen, "Reset settings"); true once the new page has loaded.
bool reload_page(HarnessClient& app);
// Writes these storage records and starts the page again on them (the settings are read at start);
// then waits for the session restore, the readiness check against the backend, and for the new
// page to hold `hotkey` (its settings' dictation hotkey): from then on one press is heard.
bool restart_page(HarnessClient& app, FakeBackendProcess& backend, const std::map<std::string, std::string>& storage,
                  const std::string& hotkey);
// No dictation is recording or being processed, and the gate is open (the next press starts one).
bool wait_dictation_idle(HarnessClient& app);
// Until the page would start a dictation: signed in, the backend ready, the token verified (a
// press before that is refused as blocked). An earlier build's page, which does not say, counts
// as open once its slip shows.
bool wait_dictation_gate_open(HarnessClient& app);

// XTest holds keys down: without auto-repeat a hold is one press and one release, however
// slowly the machine runs.
bool disable_key_repeat();
// The keyboard's auto-repeat as a user has it (on), or off.
bool set_key_repeat(bool on);

}  // namespace murvo::testing
