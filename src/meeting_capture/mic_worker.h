#pragma once
// The microphone track: the default input device through the audio host, each captured block
// mixed down, resampled to 16000 Hz and appended to "mic.wav" on the library's stream thread.
#include <cstdint>
#include <span>
#include <string>

#include "meeting_capture/capture_workers.h"
#include "platform/audio.h"

namespace murvo {

struct MicCallbackState {
  SharedWavWriter writer;
  SampleCounter samples;
  std::size_t channels = 0;
  std::uint32_t sample_rate = 0;
};

void mic_data_callback_f32(MicCallbackState& state, std::span<const float> block);
void mic_data_callback_i16(MicCallbackState& state, std::span<const std::int16_t> block);
void mic_data_callback_u16(MicCallbackState& state, std::span<const std::uint16_t> block);
// One line "mic stream error: {err}" on standard error; the capture carries on.
void mic_error_callback(const std::string& error);

// Thread body: opens the stream, reports, polls the stop flag every 50 ms, releases everything.
WorkerResult run_mic_worker(platform::AudioHost& host, ReportSender reports, StopFlag stop, SampleCounter mic_samples,
                            SharedWavWriter writer);

}  // namespace murvo
