// The microphone and loopback workers against the scripted audio host.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "fake/fake_audio.h"
#include "local_data/files.h"
#include "meeting_capture/dsp.h"
#include "meeting_capture/loopback_worker.h"
#include "meeting_capture/mic_worker.h"

namespace murvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::InputConfig;
using platform::MixFormat;
using platform::SampleFormat;
using platform::SampleKind;
using platform::fake::FakeAudioHost;

enum class Track { mic, system };

// One worker running on a thread of its own with the four values it is given.
class WorkerRun {
 public:
  WorkerRun(FakeAudioHost& host, Track track, const fs::path& path, bool stop_first = false) {
    auto file = WavWriter::create(path);
    writer = share_wav_writer(std::move(*file));
    // Set before the thread starts, so with stop_first the worker can't see the flag unset.
    stop->store(stop_first);
    ReportSender sender = reports.sender();
    // The closure lives on in the future's shared state after the worker has returned. Its copies
    // are therefore moved into the worker call, which is why it is mutable: a copy of the writer
    // left here would keep use_count() at 2 and break the checks that the worker let go of it.
    auto body = [&host, track, sender = std::make_shared<ReportSender>(std::move(sender)), stop = stop,
                 counter = counter, w = writer]() mutable {
      ReportSender s = std::move(*sender);
      sender.reset();
      return track == Track::mic
                 ? run_mic_worker(host, std::move(s), std::move(stop), std::move(counter), std::move(w))
                 : run_loopback_worker(host, std::move(s), std::move(stop), std::move(counter), std::move(w));
    };
    // The async policy forces a real thread. A deferred call would not start until get(), and
    // report() would wait its ten seconds for nothing.
    result = std::async(std::launch::async, std::move(body));
  }
  // There are two layers: an empty optional means no report came in time, while a report that is
  // present holds either success or the error text.
  std::optional<StreamOpenReport> report() { return reports.receive_for(10s); }
  // The flag is set before the wake, so a loopback worker that wakes up finds it already set. The
  // future can be read only once, so a test calls either this or result.get(), not both.
  WorkerResult finish(FakeAudioHost* host = nullptr) {
    stop->store(true);
    if (host) host->wake_loopback();
    return result.get();
  }
  // Gives up silently after 10000 sleeps of at least 1 ms, so that a stuck worker can't hang the
  // test here. The caller's later checks have to notice the missing samples.
  void wait_for_count(std::uint64_t n) {
    for (int i = 0; i < 10000 && counter->load() < n; ++i) std::this_thread::sleep_for(1ms);
  }

  ReportReceiver reports;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  SampleCounter counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedWavWriter writer;
  // Declared last and so destroyed first: a future from std::async waits for its thread when
  // destroyed, which keeps the other members alive until the worker has ended.
  std::future<WorkerResult> result;
};

class AudioWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("murvo-audio-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path wav() { return dir_ / "track.wav"; }
  // The samples of a finalised file, after checking its header sizes.
  std::vector<std::int16_t> samples_in(const fs::path& p) {
    std::string bytes = read_file_bytes(p).value_or("");
    EXPECT_GE(bytes.size(), 44u);
    if (bytes.size() < 44) return {};
    std::uint32_t data = 0;
    // The header takes 44 bytes, and its last four, from offset 40, hold the length of the sample
    // data. That must equal the rest of the file, at two bytes a sample.
    std::memcpy(&data, bytes.data() + 40, 4);
    EXPECT_EQ(data, bytes.size() - 44);
    std::vector<std::int16_t> out((bytes.size() - 44) / 2);
    std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    return out;
  }
  FakeAudioHost host;
  fs::path dir_;
};

TEST_F(AudioWorkerTest, MicOpeningFailuresAreReportedAfterTheWriterIsReleased) {
  struct Case {
    const char* name;
    void (*script)(FakeAudioHost::MicScript&);
    std::string text;
    long builds, releases;
  };
  // The two counts show how far opening got. A refused device, configuration or sample format
  // never builds a stream, a failed build leaves nothing to release, and a stream that was built
  // but wouldn't start must be released once.
  const Case cases[] = {
      {"no device", [](auto& m) { m.device_error = "the audio server has no default source"; },
       "no default microphone available", 0, 0},
      {"a monitor",
       [](auto& m) { m.device_error = "the default source test_sink.monitor is the monitor of sink test_sink"; },
       "no default microphone available", 0, 0},
      {"config", [](auto& m) { m.config = std::unexpected(std::string(platform::kStreamTypeNotSupported)); },
       "could not query mic default config: The requested stream type is not supported by the device.", 0, 0},
      {"I32",
       [](auto& m) {
         m.config = InputConfig{1, 48000, SampleFormat::i32};
       },
       "unsupported mic sample format: I32", 0, 0},
      {"F64",
       [](auto& m) {
         m.config = InputConfig{1, 48000, SampleFormat::f64};
       },
       "unsupported mic sample format: F64", 0, 0},
      {"build", [](auto& m) { m.build_error = std::string(platform::kDeviceNotAvailable); },
       "could not open mic stream: The requested device is no longer available. For example, it has been unplugged.", 1,
       0},
      {"play", [](auto& m) { m.play_error = std::string(platform::kStreamDeviceGone); },
       "could not start mic stream: the device associated with the stream is no longer available", 1, 1},
  };
  for (const auto& c : cases) {
    // Declared before the run, so the host outlives the worker that holds a reference to it.
    FakeAudioHost fresh;
    c.script(fresh.mic);
    WorkerRun run(fresh, Track::mic, wav());
    auto report = run.report();
    ASSERT_TRUE(report && !*report) << c.name;
    EXPECT_EQ(report->error(), c.text) << c.name;
    // Checked straight after the report and before waiting for the thread, so the worker has to
    // drop the writer before it sends the error. Whoever receives the report can then count on
    // being the last holder.
    EXPECT_EQ(run.writer.use_count(), 1) << c.name << ": the worker still held the writer";
    auto result = run.result.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.text);
    auto calls = fresh.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "build input"), c.builds) << c.name;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "release input"), c.releases) << c.name;
  }
}

TEST_F(AudioWorkerTest, MicBlocksAreConvertedAndAppendedUntilStop) {
  host.mic.config = InputConfig{2, 48000, SampleFormat::f32};
  WorkerRun run(host, Track::mic, wav());
  auto report = run.report();
  ASSERT_TRUE(report && *report);
  std::vector<std::int16_t> expected;
  for (int b = 0; b < 3; ++b) {
    // 960 floats are 480 stereo frames, or 10 ms at 48000 Hz, which makes 160 samples at 16000 Hz.
    std::vector<float> block(960);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::sin(0.003f * static_cast<float>(i + 960 * b));
    ASSERT_TRUE(host.deliver_input(block, 2));
    // Read without waiting, so the block must be converted and counted by the time deliver_input
    // returns.
    EXPECT_EQ(run.counter->load(), 160u * (b + 1));
    // The expected samples are made block by block, because each block is resampled on its own.
    // Resampling the joined signal could give other values at the seams.
    auto part = resample_to_pcm16(downmix_f32(block, 2), 48000, 16000);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  // An empty block and a lone partial frame add nothing.
  ASSERT_TRUE(host.deliver_input(std::vector<float>{0.5f}, 2));
  EXPECT_EQ(run.counter->load(), 480u);
  ASSERT_TRUE(run.finish());
  EXPECT_FALSE(host.deliver_input(std::vector<float>(960, 0.1f), 2)) << "the stream was released";
  EXPECT_EQ(run.writer.use_count(), 1);
  // Dropping the last holder finalises the file, so this has to come before samples_in reads the
  // header.
  run.writer.reset();  // the test's own holder was the last
  EXPECT_EQ(samples_in(wav()), expected);
}

TEST_F(AudioWorkerTest, MicIntegerFormatsUseTheirMappings) {
  struct Case {
    InputConfig config;
    std::vector<std::uint16_t> raw;  // bit patterns
    std::vector<std::int16_t> out;
  };
  // Mono at 16000 Hz needs no mixing or resampling, so only the sample mapping shows. The results
  // fit x / 32768 * 32767 in single precision, rounded with halves away from zero: 20000 gives
  // 19999.39 and so 19999, and 16384 gives 16383.5 and so 16384. Unsigned input is first shifted
  // down by 32768.
  const Case cases[] = {
      {{1, 16000, SampleFormat::i16},
       {32767, 0x8000, 20000, 16384, static_cast<std::uint16_t>(-16385)},
       {32766, -32767, 19999, 16384, -16385}},
      {{1, 16000, SampleFormat::u16}, {32768, 0, 65535}, {0, -32767, 32766}},
  };
  for (const auto& c : cases) {
    FakeAudioHost fresh;
    fresh.mic.config = c.config;
    WorkerRun run(fresh, Track::mic, wav());
    // A report that never came is turned into a failed one, so a single assertion covers both
    // cases.
    ASSERT_TRUE(run.report().value_or(std::unexpected("none")));
    ASSERT_TRUE(fresh.deliver_input(c.raw.data(), c.raw.size()));
    ASSERT_TRUE(run.finish());
    run.writer.reset();
    EXPECT_EQ(samples_in(wav()), c.out) << platform::sample_format_name(c.config.format);
  }
}

TEST_F(AudioWorkerTest, MicStreamErrorsGoToStandardErrorAndTheCaptureGoesOn) {
  host.mic.config = InputConfig{1, 16000, SampleFormat::f32};
  WorkerRun run(host, Track::mic, wav());
  ASSERT_TRUE(run.report().value_or(std::unexpected("none")));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(host.raise_input_error(std::string(platform::kDeviceNotAvailable)));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "mic stream error: The requested device is no longer available. For example, it has been unplugged.\n");
  // One mono frame at 16000 Hz becomes exactly one sample, which proves that the stream still
  // delivers after the error.
  ASSERT_TRUE(host.deliver_input(std::vector<float>{0.25f}, 1));
  EXPECT_TRUE(run.finish());
  EXPECT_EQ(run.counter->load(), 1u);
}

TEST_F(AudioWorkerTest, StopAlreadySetStillReportsSuccessThenEnds) {
  for (Track track : {Track::mic, Track::system}) {
    FakeAudioHost fresh;
    WorkerRun run(fresh, track, wav(), /*stop_first=*/true);
    auto report = run.report();
    ASSERT_TRUE(report && *report);
    // Nothing calls finish() or wakes the loopback here, so both workers must end on the flag
    // alone.
    EXPECT_TRUE(run.result.get());
    EXPECT_EQ(run.writer.use_count(), 1);
  }
}

TEST_F(AudioWorkerTest, LoopbackOpeningFailures) {
  struct Case {
    // A pointer to a member picks the one step of the script that fails, so one loop can go
    // through all the opening steps.
    std::optional<std::string> FakeAudioHost::LoopbackScript::*step;
    std::string prefix;
  };
  using S = FakeAudioHost::LoopbackScript;
  const Case cases[] = {
      {&S::device_error, "could not get default render device: "},
      {&S::activate_error, "could not get audio client: "},
      {&S::format_error, "could not get mix format: "},
      {&S::initialize_error, "could not initialise loopback client: "},
      {&S::start_error, "could not start loopback stream: "},
  };
  for (const auto& c : cases) {
    FakeAudioHost fresh;
    fresh.loopback.*c.step = "Connection refused (pulse error 6)";
    WorkerRun run(fresh, Track::system, wav());
    auto report = run.report();
    ASSERT_TRUE(report && !*report) << c.prefix;
    EXPECT_EQ(report->error(), c.prefix + "Connection refused (pulse error 6)");
    EXPECT_EQ(run.writer.use_count(), 1);
    auto result = run.result.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), report->error());
    EXPECT_EQ(run.counter->load(), 0u);
  }
}

// Builds interleaved float samples as raw bytes: 480 frames of 2 channels take 3840 bytes. The
// sine advances with each sample and not with each frame, so the channels differ, and the phase
// makes one packet differ from the next.
std::vector<std::uint8_t> float_packet(std::size_t frames, std::size_t channels, float phase) {
  std::vector<float> v(frames * channels);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5f * std::sin(phase + 0.01f * static_cast<float>(i));
  std::vector<std::uint8_t> bytes(v.size() * 4);
  std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

TEST_F(AudioWorkerTest, LoopbackPacketsAreConvertedByTheMixFormat) {
  struct Case {
    MixFormat format;
    std::size_t frames;
    std::size_t per_packet;
  };
  // Each packet lasts 10 ms, 480 frames at 48000 Hz or 441 at 44100 Hz, and so gives 160 samples
  // at 16000 Hz.
  const Case cases[] = {
      {{8, 32, 2, 48000, SampleKind::floating}, 480, 160},
      {{8, 32, 2, 44100, SampleKind::floating}, 441, 160},
      {{4, 16, 2, 44100, SampleKind::integer}, 441, 160},
  };
  for (const auto& c : cases) {
    FakeAudioHost fresh;
    fresh.loopback.format = c.format;
    WorkerRun run(fresh, Track::system, wav());
    ASSERT_TRUE(run.report().value_or(std::unexpected("none")));
    std::vector<std::int16_t> expected;
    for (int p = 0; p < 3; ++p) {
      std::vector<std::uint8_t> bytes;
      if (c.format.kind == SampleKind::floating) {
        bytes = float_packet(c.frames, 2, static_cast<float>(p));
      } else {
        bytes.resize(c.frames * 4);
        // The cast wraps at 256, so the bytes run through the whole range, and p shifts the
        // pattern for each packet. With p = 0, byte 7 is 259 and is stored as 3.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + p);
      }
      auto part = c.format.kind == SampleKind::floating ? convert_loopback_f32(bytes, 4, 2, c.format.sample_rate)
                                                        : convert_loopback_i16(bytes, 2, 2, c.format.sample_rate);
      ASSERT_EQ(part.size(), c.per_packet);
      expected.insert(expected.end(), part.begin(), part.end());
      // The packet is given away here, so the expected samples have to be computed from it first.
      fresh.push_packet(std::move(bytes));
    }
    // Waits until all three packets are counted, since a stop set earlier could end the worker
    // with packets still queued.
    run.wait_for_count(3 * c.per_packet);
    // A signal without a packet appends nothing.
    fresh.wake_loopback();
    ASSERT_TRUE(run.finish(&fresh));
    run.writer.reset();
    EXPECT_EQ(samples_in(wav()), expected);
    auto calls = fresh.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop loopback"), 1);
  }
}

TEST_F(AudioWorkerTest, LoopbackFailuresWhileCapturingEndTheWorkerAfterItsSuccess) {
  struct Case {
    const char* name;
    void (*act)(FakeAudioHost&);
    std::string text;
  };
  const Case cases[] = {
      {"query", [](FakeAudioHost& h) { h.fail_loopback_query("Connection terminated (pulse error 10)"); },
       "could not query loopback frames: Connection terminated (pulse error 10)"},
      {"read",
       [](FakeAudioHost& h) {
         // The failure is set up before the packet is pushed, or the worker could read the packet
         // successfully first.
         h.fail_loopback_read("Timeout (pulse error 8)");
         h.push_packet(float_packet(480, 2, 0));
       },
       "could not read loopback frames: Timeout (pulse error 8)"},
      {"wrong length", [](FakeAudioHost& h) { h.push_packet(float_packet(480, 2, 0), 1); },
       "could not read loopback frames: Wrong length of data, got 1 frames, expected at least 480 frames"},
  };
  for (const auto& c : cases) {
    FakeAudioHost fresh;
    WorkerRun run(fresh, Track::system, wav());
    fresh.push_packet(float_packet(480, 2, 1));
    ASSERT_TRUE(run.report().value_or(std::unexpected("none")));
    // The first packet must be counted before the failure is triggered, or the final check for 160
    // samples would depend on timing.
    run.wait_for_count(160);
    c.act(fresh);
    auto result = run.result.get();  // ends without the stop flag
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.text);
    // The worker keeps its sender after reporting success, so one channel carries both the opening
    // report and a later failure.
    auto second = run.report();
    ASSERT_TRUE(second && !*second) << c.name << ": the error goes out as a second report";
    EXPECT_EQ(second->error(), c.text);
    EXPECT_EQ(run.writer.use_count(), 1);
    run.writer.reset();
    // 160 samples are the first packet alone: the packet that failed adds nothing, and the file is
    // still finalised with a correct header.
    EXPECT_EQ(samples_in(wav()).size(), 160u) << c.name << ": what came before stays";
  }
}

}  // namespace
}  // namespace murvo
