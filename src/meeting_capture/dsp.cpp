/*
 * Turns raw interleaved audio into mono 16-bit samples at the capture rate. Packet bytes are
 * decoded to floats, averaged across the channels, resampled by linear interpolation and only then
 * rounded, so the signal is quantised to 16 bits once, at the end. The functions share no state:
 * every call resamples from position 0 of its own input, and no fractional position is carried
 * from one packet to the next.
 */
#include "meeting_capture/dsp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace murvo {
namespace {

constexpr float kI16Scale = 1.0f / 32768.0f;  // 2^-15, exact

// `channels` divides the sample count, so it must not be zero; the callers here handle counts
// below 2 themselves. With 2 channels, 5 samples give 2 frames and the fifth is never read.
std::vector<float> average_frames(std::span<const float> samples, std::size_t channels) {
  std::size_t frames = samples.size() / channels;
  const float divisor = static_cast<float>(channels);
  std::vector<float> out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += samples[n * channels + c];
    out[n] = sum / divisor;
  }
  return out;
}

}  // namespace

std::vector<float> downmix_f32(std::span<const float> samples, std::size_t channels) {
  if (channels < 2) return {samples.begin(), samples.end()};
  return average_frames(samples, channels);
}

std::vector<float> downmix_i16(std::span<const std::int16_t> samples, std::size_t channels) {
  std::vector<float> mapped(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) mapped[i] = static_cast<float>(samples[i]) * kI16Scale;
  if (channels < 2) return mapped;
  return average_frames(mapped, channels);
}

std::vector<float> downmix_u16(std::span<const std::uint16_t> samples, std::size_t channels) {
  std::vector<float> mapped(samples.size());
  // Unsigned silence sits at 32768, so that is subtracted before scaling: 0 becomes -1.0, 32768
  // becomes 0.0 and 65535 ends just below 1.0.
  for (std::size_t i = 0; i < samples.size(); ++i) mapped[i] = (static_cast<float>(samples[i]) - 32768.0f) * kI16Scale;
  if (channels < 2) return mapped;
  return average_frames(mapped, channels);
}

std::vector<float> resample_linear(std::span<const float> input, std::uint32_t from_hz, std::uint32_t to_hz) {
  const std::size_t len = input.size();
  if (len == 0 || from_hz == 0 || to_hz == 0) return {};
  if (from_hz == to_hz) return {input.begin(), input.end()};
  // Output samples per input sample. From 32000 to 16000 Hz it is 0.5, so 5 samples give ceil(2.5)
  // = 3 outputs, read at positions 0, 2 and 4.
  const double step = static_cast<double>(to_hz) / static_cast<double>(from_hz);
  const auto count = static_cast<std::size_t>(std::ceil(static_cast<double>(len) * step));
  std::vector<float> out(count);
  const std::size_t last = len - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const double p = static_cast<double>(i) / step;
    // Both neighbours are capped at the last sample, which keeps the reads in range when
    // upsampling. Doubling 3 samples gives 6 outputs; the last has p = 2.5, so k and j are both 2
    // and the final sample is blended with itself.
    const std::size_t k = std::min(static_cast<std::size_t>(std::floor(p)), last);
    const std::size_t j = std::min(k + 1, last);
    const float w = static_cast<float>(p - static_cast<double>(k));
    const float a = 1.0f - w;
    const float left = a * input[k];
    const float right = w * input[j];
    out[i] = left + right;
  }
  return out;
}

std::int16_t pcm16_from_f32(float value) {
  // A NaN would pass through the clamp, and converting it to an integer is undefined behaviour.
  if (std::isnan(value)) return 0;
  const float clamped = std::clamp(value, -1.0f, 1.0f);
  const float scaled = clamped * 32767.0f;
  const float rounded = std::round(scaled);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
}

std::vector<std::int16_t> resample_to_pcm16(std::span<const float> input, std::uint32_t from_hz, std::uint32_t to_hz) {
  std::vector<float> resampled = resample_linear(input, from_hz, to_hz);
  std::vector<std::int16_t> out(resampled.size());
  for (std::size_t i = 0; i < resampled.size(); ++i) out[i] = pcm16_from_f32(resampled[i]);
  return out;
}

std::vector<std::int16_t> convert_loopback_f32(std::span<const std::uint8_t> bytes, std::size_t bytes_per_sample,
                                               std::size_t channels, std::uint32_t sample_rate) {
  // Also keeps a zero divisor out of the next line and slot[3] inside its own slot.
  if (bytes_per_sample < 4) return {};
  std::vector<float> decoded(bytes.size() / bytes_per_sample);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const std::uint8_t* slot = bytes.data() + i * bytes_per_sample;
    // Assembling the value by shifts makes it independent of the machine's byte order and of the
    // packet's alignment.
    std::uint32_t bits = std::uint32_t{slot[0]} | std::uint32_t{slot[1]} << 8 | std::uint32_t{slot[2]} << 16 |
                         std::uint32_t{slot[3]} << 24;
    decoded[i] = std::bit_cast<float>(bits);
  }
  return resample_to_pcm16(downmix_f32(decoded, channels), sample_rate, kCaptureRateHz);
}

std::vector<std::int16_t> convert_loopback_i16(std::span<const std::uint8_t> bytes, std::size_t bytes_per_sample,
                                               std::size_t channels, std::uint32_t sample_rate) {
  if (bytes_per_sample < 2) return {};
  std::vector<float> decoded(bytes.size() / bytes_per_sample);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const std::uint8_t* slot = bytes.data() + i * bytes_per_sample;
    // The cast restores the sign: bytes 00 80 form 0x8000, which becomes -32768 and then -1.0.
    auto v = static_cast<std::int16_t>(std::uint16_t{slot[0]} | std::uint16_t{slot[1]} << 8);
    decoded[i] = static_cast<float>(v) * kI16Scale;
  }
  return resample_to_pcm16(downmix_f32(decoded, channels), sample_rate, kCaptureRateHz);
}

}  // namespace murvo
