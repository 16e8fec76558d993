// Meeting capture through the real application path and the private desktop's PulseAudio, whose
// default source is a remap of the null sink's monitor: a tone played into "test_sink" reaches
// both the microphone and the system-audio track.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/harness_client.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

// Runs whole captures by command: start, play a generated tone into the sink, stop or quit, then
// read the WAV files back from disk. Header fields are checked against the sample counts in the
// stop answer, and a scan over frequencies tells whether the tone itself was recorded. Other cases
// quit in mid-capture, start without a sound server and unplug the microphone. Each test has its
// own data and config directories, so the paths and the meeting list belong to that run.
std::string temp_dir() {
  char tmpl[] = "/tmp/murvo-meeting-test.XXXXXX";
  return mkdtemp(tmpl);
}

// A file that cannot be opened gives an empty string, which read_wav turns into an all-zero
// result.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Goes through the shell, so paths are split at spaces; 0 means that the command ran and
// succeeded.
int run(const std::string& command) { return std::system(command.c_str()); }

// The zero defaults matter: a file that read_wav rejects keeps them, apart from file_size, and so
// fails the callers' checks.
struct Wav {
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0, riff_size = 0, data_size = 0;
  std::size_t file_size = 0;
  std::vector<std::int16_t> samples;
};

Wav read_wav(const std::string& path) {
  std::string b = slurp(path);
  Wav w;
  w.file_size = b.size();
  // The length test comes first, since the fixed offsets below need all 44 header bytes. Only the
  // plain layout passes, with the data chunk at byte 36; exactly 44 bytes is a valid empty track.
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 8, "WAVEfmt ") != 0 ||
      b.compare(36, 4, "data") != 0)
    return w;
  // Little-endian, through unsigned char because plain char may be signed: 16000 is stored as 80
  // 3E, and a sign-extended 0x80 would turn the result into 0xFF80.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16);
  };
  w.riff_size = u32(4);
  w.format = u16(20);
  w.channels = u16(22);
  w.rate = u32(24);
  w.bits = u16(34);
  w.data_size = u32(40);
  // Counted from the file's length, not from the header's data size, so a wrong header cannot
  // cause a read past the end. 64044 bytes give 32000 samples.
  w.samples.resize((b.size() - 44) / 2);
  // an empty track has no buffer: memcpy from or to null is undefined even for 0 bytes
  if (!w.samples.empty()) std::memcpy(w.samples.data(), b.data() + 44, w.samples.size() * 2);
  return w;
}

// Goertzel power of one frequency.
double power_at(const std::vector<std::int16_t>& x, double hz, double rate) {
  const double c = 2.0 * std::cos(2.0 * M_PI * hz / rate);
  double s1 = 0, s2 = 0;
  for (std::int16_t v : x) {
    double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Squared magnitude, so the tone's phase does not matter. It grows with the number of samples,
  // so compare values only within one recording.
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Tries 100 to 7950 Hz in 50 Hz steps, below half the 16 kHz rate. 1000 Hz is hit exactly, which
// lets the tests compare doubles for equality; a tone between steps would come back as a nearby
// step. Empty or silent input gives 0.
double dominant_frequency(const std::vector<std::int16_t>& x) {
  double best = 0, best_hz = 0;
  for (double hz = 100; hz < 8000; hz += 50) {
    double p = power_at(x, hz, 16000);
    if (p > best) best = p, best_hz = hz;
  }
  return best_hz;
}

struct Running {
  explicit Running(std::map<std::string, std::string> extra = {}) : h(env(extra)) {}
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra) {
    extra["XDG_DATA_HOME"] = home + "/data";
    extra["XDG_CONFIG_HOME"] = home + "/config";
    return extra;
  }
  // Must stay declared above h: members are initialised in this order, and h's initialiser calls
  // env(), which reads home.
  std::string home = temp_dir();
  HarnessClient h;
};

// Holds the header, the file's length and the command's answer to one sample count. For 32000
// samples: 64000 data bytes, a RIFF size of 64036 and a file of 64044. A track without samples
// passes too, so callers check for content themselves.
void expect_complete_track(const std::string& path, std::uint64_t answer_samples, const char* name) {
  Wav w = read_wav(path);
  EXPECT_EQ(w.format, 1) << name;
  EXPECT_EQ(w.channels, 1) << name;
  EXPECT_EQ(w.rate, 16000u) << name;
  EXPECT_EQ(w.bits, 16) << name;
  EXPECT_EQ(w.data_size, 2 * answer_samples) << name;
  EXPECT_EQ(w.riff_size, 36 + 2 * answer_samples) << name;
  EXPECT_EQ(w.file_size, 44 + 2 * answer_samples) << name;
}

TEST(MeetingCapture, RecordsAToneOnBothTracks) {
  Running r;
  ASSERT_TRUE(r.h.wait_ready()) << r.h.stderr_text();
  std::string tone = r.home + "/tone.wav";
  // Stereo at 48 kHz, so the capture has to be converted to reach the mono 16 kHz that is checked
  // below.
  ASSERT_EQ(run("sox -q -n -r 48000 -c 2 -b 16 " + tone + " synth 2 sine 1000 vol 0.5"), 0);

  auto started = r.h.call("start_meeting_capture", OJson::object(), "main", std::chrono::seconds(30));
  ASSERT_TRUE(started && started->ok) << (started ? started->error : "no answer") << r.h.stderr_text();
  std::vector<std::string> keys;
  for (auto it = started->value.begin(); it != started->value.end(); ++it) keys.push_back(it.key());
  // Compares the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "micPath", "systemPath", "sampleRateHz"}));
  EXPECT_EQ(started->value["state"], "recording");

  // paplay returns when playback has ended, so the whole tone is played before the stop.
  ASSERT_EQ(run("paplay --device=test_sink " + tone), 0);

  auto stopped = r.h.call("stop_meeting_capture", OJson::object(), "main", std::chrono::seconds(30));
  ASSERT_TRUE(stopped && stopped->ok) << (stopped ? stopped->error : "no answer");
  const OJson& s = stopped->value;
  std::uint64_t mic_n = s["micSamplesWritten"], system_n = s["systemSamplesWritten"];
  // At least the two seconds of the tone on each track.
  EXPECT_GT(mic_n, 2u * 16000 * 9 / 10);
  // 28800 of the tone's 32000 samples, so up to a tenth may be missing; silence around the tone
  // only adds to the count.
  EXPECT_GT(system_n, 2u * 16000 * 9 / 10);
  expect_complete_track(s["micPath"], mic_n, "mic.wav");
  expect_complete_track(s["systemPath"], system_n, "system.wav");
  EXPECT_EQ(dominant_frequency(read_wav(s["micPath"]).samples), 1000.0);
  EXPECT_EQ(dominant_frequency(read_wav(s["systemPath"]).samples), 1000.0);

  auto status = r.h.call("meeting_capture_status");
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->value["state"], "idle");
  EXPECT_TRUE(status->value["errorReason"].is_null()) << status->value.dump();

  auto listed = r.h.call("list_meetings");
  ASSERT_TRUE(listed && listed->ok);
  ASSERT_EQ(listed->value.size(), 1u);
  EXPECT_EQ(listed->value[0]["id"], status->value["startedAt"]);
  EXPECT_EQ(listed->value[0]["segments"], OJson::array());
  EXPECT_EQ(r.h.close_and_wait(), 0);
}

TEST(MeetingCapture, QuittingDuringACaptureFinalisesBothFiles) {
  Running r;
  ASSERT_TRUE(r.h.wait_ready()) << r.h.stderr_text();
  std::string tone = r.home + "/tone.wav";
  ASSERT_EQ(run("sox -q -n -r 44100 -c 1 -b 16 " + tone + " synth 0.5 sine 440 vol 0.3"), 0);
  auto started = r.h.call("start_meeting_capture", OJson::object(), "main", std::chrono::seconds(30));
  ASSERT_TRUE(started && started->ok) << (started ? started->error : "no answer");
  // An idle null sink delivers nothing, so give both tracks something to hold.
  ASSERT_EQ(run("paplay --device=test_sink " + tone), 0);
  // No stop command is sent: closing alone has to finish the files, and they are read only after
  // the process has ended.
  EXPECT_EQ(r.h.close_and_wait(), 0);
  for (const char* key : {"micPath", "systemPath"}) {
    Wav w = read_wav(started->value[key]);
    // Without a stop answer there is no sample count, so the header is checked against the file's
    // own length.
    EXPECT_EQ(w.file_size, 44 + std::size_t{w.data_size}) << key;
    EXPECT_GT(w.data_size, 0u) << key;
  }
  std::string dir = started->value["micPath"].get<std::string>();
  dir = dir.substr(0, dir.rfind('/'));
  // The segment list lies beside the microphone track and is compared byte for byte, without a
  // trailing newline.
  EXPECT_EQ(slurp(dir + "/segments.json"), "[]");
}

TEST(MeetingCapture, WithoutAnAudioServerTheStartFailsWithTheWorkersText) {
  Running r(std::map<std::string, std::string>{{"PULSE_SERVER", "unix:/nonexistent/murvo-test/native"}});
  ASSERT_TRUE(r.h.wait_ready()) << r.h.stderr_text();
  auto started = r.h.call("start_meeting_capture", OJson::object(), "main", std::chrono::seconds(30));
  ASSERT_TRUE(started);
  ASSERT_FALSE(started->ok);
  // Whichever worker reports first decides the text.
  EXPECT_TRUE(started->error == "no default microphone available" ||
              started->error.starts_with("could not get default render device: "))
      << started->error;
  auto status = r.h.call("meeting_capture_status");
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->value["state"], "error");
  // The failed start leaves its text in the status, where it can still be read afterwards.
  EXPECT_EQ(status->value["errorReason"], started->error);
  EXPECT_EQ(r.h.close_and_wait(), 0);
}

TEST(MeetingCapture, AMicrophoneThatGoesAwayIsReportedOnStandardError) {
  // A microphone of its own, so unplugging it leaves the desktop's default source alone.
  std::string module;
  {
    // pactl prints the new module's index, which is needed later to unload exactly this module.
    FILE* p = popen("pactl load-module module-remap-source source_name=murvo_unplug master=test_sink.monitor", "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    if (fgets(buf, sizeof buf, p) != nullptr) module = buf;
    pclose(p);
  }
  while (!module.empty() && (module.back() == '\n')) module.pop_back();
  ASSERT_FALSE(module.empty());
  // Set before the capture starts, so that the capture opens this source as its microphone.
  ASSERT_EQ(run("pactl set-default-source murvo_unplug"), 0);

  Running r;
  ASSERT_TRUE(r.h.wait_ready()) << r.h.stderr_text();
  auto started = r.h.call("start_meeting_capture", OJson::object(), "main", std::chrono::seconds(30));
  ASSERT_TRUE(started && started->ok) << (started ? started->error : "no answer");
  // Only an EXPECT, so that the default source is put back even when the unload fails.
  EXPECT_EQ(run("pactl unload-module " + module), 0);
  (void)run("pactl set-default-source test_mic");
  bool reported = eventually([&] {
    r.h.call("meeting_capture_status");  // keeps the harness output flowing
    return r.h.stderr_text().find(
               "mic stream error: The requested device is no longer available. For example, it "
               "has been unplugged.\n") != std::string::npos;
  });
  EXPECT_TRUE(reported) << r.h.stderr_text();
  auto stopped = r.h.call("stop_meeting_capture", OJson::object(), "main", std::chrono::seconds(30));
  ASSERT_TRUE(stopped && stopped->ok);
  auto status = r.h.call("meeting_capture_status");
  EXPECT_TRUE(status->value["errorReason"].is_null()) << "a stream error does not fail the worker";
  // The track must still be consistent after losing its source, whatever number of samples arrived
  // before.
  expect_complete_track(stopped->value["micPath"], stopped->value["micSamplesWritten"], "mic.wav");
  EXPECT_EQ(r.h.close_and_wait(), 0);
}

}  // namespace
}  // namespace murvo::testing
