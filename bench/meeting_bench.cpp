// Capture sample processing: 10 minutes of stereo audio in 10 ms blocks, block by block as the
// capture does it. "x_realtime" is seconds of audio processed per second of wall time. And the
// key derivation of one backup export or import.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "local_data/speaker_memory.h"
#include "meeting_capture/dsp.h"
#include "meeting_capture/mic_worker.h"

namespace murvo {
namespace {

constexpr int kSeconds = 600;
constexpr int kBlocksPerSecond = 100;

// One second of interleaved stereo in 10 ms blocks, replayed for the whole 10 minutes.
std::vector<std::vector<float>> one_second(std::uint32_t rate) {
  const std::size_t frames = rate / kBlocksPerSecond;
  std::vector<std::vector<float>> blocks(kBlocksPerSecond, std::vector<float>(frames * 2));
  for (int b = 0; b < kBlocksPerSecond; ++b)
    for (std::size_t f = 0; f < frames; ++f) {
      double t = static_cast<double>(b * frames + f) / rate;
      blocks[b][2 * f] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t));
      blocks[b][2 * f + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1000 * t));
    }
  return blocks;
}

void report(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// downmix + resample + 16-bit conversion, as both tracks do per block.
void BM_ResampleTenMinutesStereo(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  auto blocks = one_second(rate);
  for (auto _ : state) {
    std::size_t out = 0;
    for (int s = 0; s < kSeconds; ++s)
      for (const auto& block : blocks) out += resample_to_pcm16(downmix_f32(block, 2), rate, kCaptureRateHz).size();
    benchmark::DoNotOptimize(out);
  }
  report(state);
}
BENCHMARK(BM_ResampleTenMinutesStereo)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// The microphone data callback whole: conversion plus the append through the WAV writer.
void BM_MicCallbackTenMinutesStereo(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  auto blocks = one_second(rate);
  for (auto _ : state) {
    MicCallbackState mic{share_wav_writer(std::move(*WavWriter::create("/dev/null"))),
                         std::make_shared<std::atomic<std::uint64_t>>(0), 2, rate};
    for (int s = 0; s < kSeconds; ++s)
      for (const auto& block : blocks) mic_data_callback_f32(mic, block);
    benchmark::DoNotOptimize(mic.samples->load());
  }
  report(state);
}
BENCHMARK(BM_MicCallbackTenMinutesStereo)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// The loopback path from raw packet bytes (float32 mix format).
void BM_LoopbackConvertTenMinutesStereo(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::vector<std::uint8_t>> packets;
  for (const auto& block : one_second(rate)) {
    std::vector<std::uint8_t> bytes(block.size() * 4);
    std::memcpy(bytes.data(), block.data(), bytes.size());
    packets.push_back(std::move(bytes));
  }
  for (auto _ : state) {
    std::size_t out = 0;
    for (int s = 0; s < kSeconds; ++s)
      for (const auto& p : packets) out += convert_loopback_f32(p, 4, 2, rate).size();
    benchmark::DoNotOptimize(out);
  }
  report(state);
}
BENCHMARK(BM_LoopbackConvertTenMinutesStereo)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// Argon2id, 19,456 KiB, 2 passes, 1 lane: the cost of every export and import.
void BM_BackupKeyDerivation(benchmark::State& state) {
  std::array<std::uint8_t, kBackupSaltBytes> salt{};
  for (auto _ : state) {
    BackupKey key;
    if (!derive_backup_key("correct horse battery staple", salt, key)) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key.bytes.data());
  }
}
BENCHMARK(BM_BackupKeyDerivation)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace murvo

BENCHMARK_MAIN();
