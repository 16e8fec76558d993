#pragma once
// Sample processing of both capture tracks: mix down to mono, resample linearly, convert to
// 16-bit. Single precision where the track format is, compiled without contraction so every
// product and sum is rounded on its own.
#include <cstdint>
#include <span>
#include <vector>

namespace murvo {

inline constexpr std::uint32_t kCaptureRateHz = 16000;

// Frames of `channels` samples become their average; below 2 channels the input passes as is.
// A trailing partial frame is dropped.
std::vector<float> downmix_f32(std::span<const float> samples, std::size_t channels);
std::vector<float> downmix_i16(std::span<const std::int16_t> samples, std::size_t channels);
std::vector<float> downmix_u16(std::span<const std::uint16_t> samples, std::size_t channels);

// Linear interpolation on a grid that starts at input sample 0; ceil(L * to / from) samples.
std::vector<float> resample_linear(std::span<const float> input, std::uint32_t from_hz, std::uint32_t to_hz);

// NaN -> 0; clamp to [-1, 1]; * 32767; nearest, halves away from zero.
std::int16_t pcm16_from_f32(float value);

std::vector<std::int16_t> resample_to_pcm16(std::span<const float> input, std::uint32_t from_hz, std::uint32_t to_hz);

// One loopback packet (interleaved, `bytes_per_sample` apart) to mono 16-bit at 16000 Hz. The f32
// path reads 4-byte little-endian floats, the i16 path 2-byte little-endian integers scaled by
// 1/32768; a slot narrower than that gives no samples.
std::vector<std::int16_t> convert_loopback_f32(std::span<const std::uint8_t> bytes, std::size_t bytes_per_sample,
                                               std::size_t channels, std::uint32_t sample_rate);
std::vector<std::int16_t> convert_loopback_i16(std::span<const std::uint8_t> bytes, std::size_t bytes_per_sample,
                                               std::size_t channels, std::uint32_t sample_rate);

}  // namespace murvo
