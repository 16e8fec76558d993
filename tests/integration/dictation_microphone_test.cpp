// The dictation microphone on the private desktop's sound server, whose default source hears the
// null sink: a tone played into "test_sink" arrives in the capture's batches. The shell is a
// recorder of the events; the audio host, the run time and the commands are the real ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/commands.h"
#include "common/base64.h"
#include "fake/fake_shell.h"
#include "linux/factories.h"
#include "support/harness_client.h"
#include "support/sound_server.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

std::vector<float> decode_samples(const std::string& text) {
  auto bytes = base64_decode_strict(text);
  EXPECT_TRUE(bytes) << bytes.error();
  std::vector<float> out;
  if (!bytes) return out;
  for (std::size_t i = 0; i + 4 <= bytes->size(); i += 4) {
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= std::uint32_t{(*bytes)[i + k]} << (8 * k);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

// Goertzel power of one frequency at 16 kHz.
double power_at(const std::vector<float>& x, double hz) {
  const double c = 2.0 * std::cos(2.0 * M_PI * hz / 16000.0);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

std::string source_outputs() {
  std::string listing;
  if (FILE* p = popen("pactl list source-outputs 2>/dev/null", "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) listing.append(buf, n);
    pclose(p);
  }
  return listing;
}

struct PulseApp {
  std::unique_ptr<platform::Platform> platform = [] {
    auto p = std::make_unique<platform::Platform>();
    p->shell = std::make_unique<platform::fake::FakeShell>();
    p->audio = platform::linux_backend::make_pulse_audio();
    return p;
  }();
  platform::fake::FakeShell& shell = static_cast<platform::fake::FakeShell&>(*platform->shell);
  Context context;
  Runtime runtime{2, 1};
  App app{*platform, context, runtime};
  PulseApp() { (void)shell.create_window(platform::WindowOptions{.label = "main"}); }

  std::vector<nlohmann::ordered_json> batches() {
    std::vector<nlohmann::ordered_json> out;
    for (auto& e : shell.events_snapshot())
      if (e.event == "murvo:microphone-audio") out.push_back(e.payload);
    return out;
  }
};

TEST(DictationMicrophone, HearsAToneInNumberedBatchesAndLeavesNoStreamBehind) {
  std::string tone = "/tmp/murvo-dictation-tone-" + std::to_string(getpid()) + ".wav";
  ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 -b 16 " + tone + " synth 1 sine 1000 vol 0.5").c_str()), 0);
  const int streams_before = recording_streams();
  PulseApp f;

  std::optional<CommandResult> opened;
  murvo_microphone_open(f.app, {"main", 1}, [&](CommandResult r) { opened = std::move(r); });
  ASSERT_TRUE(opened && *opened) << (opened ? opened->error() : "no answer");
  const std::int64_t id = (**opened)["id"].get<std::int64_t>();
  EXPECT_EQ(**opened, (nlohmann::ordered_json{{"id", id}, {"sampleRate", 16000}}));
  EXPECT_EQ(recording_streams(), streams_before + 1);
  EXPECT_NE(source_outputs().find("Murvo dictation microphone"), std::string::npos) << source_outputs();

  ASSERT_EQ(std::system(("paplay --device=test_sink " + tone).c_str()), 0);
  std::remove(tone.c_str());
  // the tone has been played out: its last part reaches the capture within moments
  auto loud = [&] {
    for (auto& b : f.batches())
      for (float v : decode_samples(b["samples"]))
        if (std::fabs(v) > 0.2f) return true;
    return false;
  };
  ASSERT_TRUE(eventually(loud, 10000)) << f.batches().size() << " batches, none with the tone";

  auto drained = murvo_microphone_drain(f.app, id);
  ASSERT_TRUE(drained) << drained.error();
  const std::int64_t last = (*drained)["seq"].get<std::int64_t>();
  EXPECT_EQ(murvo_microphone_close(f.app, id), nlohmann::ordered_json(nullptr));
  EXPECT_FALSE(murvo_microphone_drain(f.app, id));

  // every batch up to the drained one went out, in order, each at least 40 ms
  auto batches = f.batches();
  ASSERT_GE(static_cast<std::int64_t>(batches.size()), last);
  std::vector<float> heard;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    EXPECT_EQ(batches[i]["id"], id);
    EXPECT_EQ(batches[i]["seq"], static_cast<std::int64_t>(i + 1));
    auto samples = decode_samples(batches[i]["samples"]);
    EXPECT_GE(samples.size(), 640u) << "batch " << i + 1;
    heard.insert(heard.end(), samples.begin(), samples.end());
  }
  EXPECT_GT(power_at(heard, 1000), 100 * power_at(heard, 1500)) << "the batches hold the 1 kHz tone";

  EXPECT_TRUE(eventually([&] { return recording_streams() == streams_before; }, 10000)) << source_outputs();
}

// Through the real application path: the harness logs a batch by its numbers only.
TEST(DictationMicrophone, TheHarnessLogsBatchesWithoutTheirSamples) {
  const int streams_before = recording_streams();
  std::string home = private_home("murvo-dictation-mic");
  HarnessClient h(private_home_env(home));
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  // as the main page's own call: once its page has loaded, whose next load would close it
  ASSERT_TRUE(h.wait_page_loaded()) << h.stderr_text();
  auto opened = h.call("murvo_microphone_open");
  ASSERT_TRUE(opened && opened->ok) << (opened ? opened->error : "no answer");
  const auto id = opened->value["id"];
  // The page's warm-up opens the microphone of its own meanwhile: only the batches of this id
  // are ours. The silent source still delivers: batches of zeros.
  ASSERT_TRUE(h.wait_event_from(0, "murvo:microphone-audio", OJson{{"id", id}, {"seq", 2}}, std::chrono::seconds(30)))
      << h.describe_events(0);
  std::int64_t seq = 0;
  for (const auto& payload : h.events_named("murvo:microphone-audio")) {
    EXPECT_EQ(payload.size(), 2u) << payload.dump();
    EXPECT_TRUE(payload["seq"].is_number_integer()) << payload.dump();
    if (payload["id"] == id) {
      EXPECT_EQ(payload["seq"], ++seq) << "our batches in order";
    }
  }
  auto drained = h.call("murvo_microphone_drain", {{"id", id}});
  ASSERT_TRUE(drained && drained->ok) << (drained ? drained->error : "no answer");
  EXPECT_GE(drained->value["seq"].get<int>(), 2);
  auto closed = h.call("murvo_microphone_close", {{"id", id}});
  ASSERT_TRUE(closed && closed->ok);
  EXPECT_TRUE(closed->value.is_null());
  auto again = h.call("murvo_microphone_drain", {{"id", id}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->error, "Microphone is not open.");
  EXPECT_TRUE(eventually([&] { return recording_streams() == streams_before; }, 10000)) << source_outputs();
  EXPECT_EQ(h.close_and_wait(), 0);
}

// A reload of the page that opened a capture closes it: the recording stream is gone from the
// sound server, and the capture is no longer open for anyone.
TEST(DictationMicrophone, AReloadOfItsPageClosesTheCapture) {
  const int streams_before = recording_streams();
  std::string home = private_home("murvo-dictation-reload");
  HarnessClient h(private_home_env(home));
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  ASSERT_TRUE(h.wait_page_loaded()) << h.stderr_text();
  auto opened = h.call("murvo_microphone_open");
  ASSERT_TRUE(opened && opened->ok) << (opened ? opened->error : "no answer");
  const auto id = opened->value["id"];
  ASSERT_TRUE(eventually([&] { return recording_streams() > streams_before; }, 10000)) << source_outputs();

  auto reloaded = h.call("harness:eval", {{"script", "setTimeout(() => location.reload(), 0); return true;"}});
  ASSERT_TRUE(reloaded && reloaded->ok) << (reloaded ? reloaded->error : "no answer");
  auto closed = [&] {
    auto drained = h.call("murvo_microphone_drain", {{"id", id}});
    return drained && !drained->ok && drained->error == "Microphone is not open.";
  };
  EXPECT_TRUE(eventually(closed, 30000)) << h.stderr_text();
  EXPECT_TRUE(eventually([&] { return recording_streams() == streams_before; }, 10000)) << source_outputs();
  ASSERT_TRUE(h.wait_page_loaded()) << h.stderr_text();
  EXPECT_EQ(h.close_and_wait(), 0);
}

// A capture's batches reach the page that opened it, not the other windows' pages.
TEST(DictationMicrophone, BatchesReachTheOpeningPageAlone) {
  std::string home = private_home("murvo-dictation-target");
  HarnessClient h(private_home_env(home));
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  const std::string kIndicator = "recording-indicator";
  const std::string listen =
      "window.__heard = []; await window.__MURVO__.listen('murvo:microphone-audio', (e) => "
      "window.__heard.push(e.payload.id)); return true;";
  for (const std::string& window : {std::string("main"), kIndicator}) {
    ASSERT_TRUE(h.wait_page_loaded(window)) << window << h.stderr_text();
    auto listening = h.call("harness:eval", {{"script", listen}}, window);
    ASSERT_TRUE(listening && listening->ok) << window << ": " << (listening ? listening->error : "no answer");
  }
  auto opened = h.call("murvo_microphone_open", nlohmann::ordered_json::object(), kIndicator);
  ASSERT_TRUE(opened && opened->ok) << (opened ? opened->error : "no answer");
  const auto id = opened->value["id"];
  auto heard_in = [&](const std::string& window) {
    auto a = h.call("harness:eval",
                    {{"script", "return window.__heard.filter((i) => i === " + id.dump() + ").length;"}}, window);
    return a && a->ok ? a->value.get<int>() : -1;
  };
  ASSERT_TRUE(eventually([&] { return heard_in(kIndicator) >= 2; }, 30000)) << h.describe_events(0);
  // a batch for every window would have reached main by now: each goes out in one UI job
  EXPECT_EQ(heard_in("main"), 0);
  auto closed = h.call("murvo_microphone_close", {{"id", id}}, kIndicator);
  ASSERT_TRUE(closed && closed->ok);
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace murvo::testing
