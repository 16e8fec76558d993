/*
 * Records the default microphone into a shared WAV writer. The worker thread opens the device,
 * picks a callback for its sample format and then polls the stop flag, while the audio library's
 * thread mixes each block to mono, resamples it and appends it. Both sides hold references to the
 * writer and the sample counter, so the order of release decides when the file is finalised.
 */
#include "meeting_capture/mic_worker.h"

#include <cstdio>
#include <thread>

#include "meeting_capture/dsp.h"

namespace murvo {
namespace {

// Bounds how late a stop request is noticed: up to about 50 ms after the flag is set.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The resampler gets only this block and the two rates, so nothing carries over from the block
// before.
void finish_block(MicCallbackState& state, const std::vector<float>& mono) {
  std::vector<std::int16_t> pcm = resample_to_pcm16(mono, state.sample_rate, kCaptureRateHz);
  append_samples(state.writer, *state.samples, pcm);
}

// Typed view of one block of whole frames.
template <class T>
std::span<const T> samples_of(const platform::AudioBlock& block, std::size_t channels) {
  // A null block becomes an empty span, and a channel count of 0 is taken as 1. 480 frames of 2
  // channels give 960 samples.
  return {static_cast<const T*>(block.data),
          block.data == nullptr ? 0 : block.frames * std::max<std::size_t>(channels, 1)};
}

}  // namespace

void mic_data_callback_f32(MicCallbackState& state, std::span<const float> block) {
  finish_block(state, downmix_f32(block, state.channels));
}
void mic_data_callback_i16(MicCallbackState& state, std::span<const std::int16_t> block) {
  finish_block(state, downmix_i16(block, state.channels));
}
void mic_data_callback_u16(MicCallbackState& state, std::span<const std::uint16_t> block) {
  finish_block(state, downmix_u16(block, state.channels));
}

void mic_error_callback(const std::string& error) {
  std::string line = "mic stream error: " + error + "\n";
  // The whole line goes out in one call so that output from other threads cannot land inside it.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

WorkerResult run_mic_worker(platform::AudioHost& host, ReportSender reports, StopFlag stop, SampleCounter mic_samples,
                            SharedWavWriter writer) {
  std::unique_ptr<platform::InputDevice> device;
  std::unique_ptr<platform::InputStream> stream;
  // Let go of everything of "mic.wav" before the error report goes out.
  auto fail = [&](std::string text) -> WorkerResult {
    // The stream goes first because its callbacks hold further references to the writer and the
    // counter.
    stream.reset();
    device.reset();
    writer.reset();
    mic_samples.reset();
    stop.reset();
    reports.send(std::unexpected(text));
    return std::unexpected(std::move(text));
  };

  auto found = host.default_input_device();
  if (!found) return fail("no default microphone available");
  device = std::move(*found);
  auto config = device->default_input_config();
  if (!config) return fail("could not query mic default config: " + config.error());

  auto state =
      std::make_shared<MicCallbackState>(MicCallbackState{writer, mic_samples, config->channels, config->sample_rate});
  platform::InputCallbacks callbacks;
  switch (config->format) {
    case platform::SampleFormat::f32:
      callbacks.data = [state](const platform::AudioBlock& b) {
        mic_data_callback_f32(*state, samples_of<float>(b, state->channels));
      };
      break;
    case platform::SampleFormat::i16:
      callbacks.data = [state](const platform::AudioBlock& b) {
        mic_data_callback_i16(*state, samples_of<std::int16_t>(b, state->channels));
      };
      break;
    case platform::SampleFormat::u16:
      callbacks.data = [state](const platform::AudioBlock& b) {
        mic_data_callback_u16(*state, samples_of<std::uint16_t>(b, state->channels));
      };
      break;
    default:
      // state still holds the writer and the counter here, and fail cannot reach it, so it has to
      // go before the report.
      state.reset();
      return fail("unsupported mic sample format: " + std::string(platform::sample_format_name(config->format)));
  }
  callbacks.error = mic_error_callback;
  state.reset();  // the callbacks own it now, and the library owns them

  auto built = device->build_input_stream(*config, std::move(callbacks));
  if (!built) return fail("could not open mic stream: " + built.error());
  stream = std::move(*built);
  if (auto played = stream->play(); !played) return fail("could not start mic stream: " + played.error());

  // Success is reported only once the stream is playing; each earlier exit has sent an error
  // instead, so the receiver gets one report either way.
  reports.send({});
  while (!stop->load(std::memory_order_seq_cst)) std::this_thread::sleep_for(kPollInterval);

  stream.reset();  // returns once no callback runs; the callbacks' state goes with it
  device.reset();
  writer.reset();  // normally the last holder: "mic.wav" is finalised here
  mic_samples.reset();
  stop.reset();
  return {};
}

}  // namespace murvo
