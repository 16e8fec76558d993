#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "meeting_capture/dsp.h"

namespace murvo {
namespace {

std::vector<float> ramp(std::size_t n, float start = 0.0f, float step = 0.001f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<float>(i);
  return v;
}

TEST(Pcm16FromF32, ConvertsByTheTable) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {
      {0.5f, 16384},    // 16383.5 goes away from zero
      {-0.5f, -16384},  //
      {1.5f, 32767},    // clamped
      {-1.0f, -32767},  // -32768 never occurs
      {-7.0f, -32767},  //
      {inf, 32767},     //
      {-inf, -32767},   //
      {std::nanf(""), 0}, {0.0f, 0}, {-0.0f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pcm16_from_f32(c.in), c.out) << c.in;
}

// Mono 16 kHz input: no resampling, only the scaling of the format's mapping and the 32767 factor.
TEST(MicSampleMapping, I16AndU16ThroughDownmixAndConversion) {
  struct I16Case {
    std::int16_t in, out;
  };
  for (auto c : {I16Case{32767, 32766}, I16Case{-32768, -32767}, I16Case{20000, 19999}, I16Case{16384, 16384},
                 I16Case{-16385, -16385}, I16Case{0, 0}}) {
    std::vector<std::int16_t> in{c.in};
    auto out = resample_to_pcm16(downmix_i16(in, 1), 16000, 16000);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.out) << "I16 " << c.in;
  }
  struct U16Case {
    std::uint16_t in;
    std::int16_t out;
  };
  for (auto c : {U16Case{32768, 0}, U16Case{0, -32767}, U16Case{65535, 32766}}) {
    std::vector<std::uint16_t> in{c.in};
    auto out = resample_to_pcm16(downmix_u16(in, 1), 16000, 16000);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.out) << "U16 " << c.in;
  }
  // The exact mapped values.
  std::vector<std::int16_t> i16{-32768, 0, 32767};
  EXPECT_EQ(downmix_i16(i16, 1), (std::vector<float>{-1.0f, 0.0f, 32767.0f / 32768.0f}));
  std::vector<std::uint16_t> u16{0, 32768, 65535};
  EXPECT_EQ(downmix_u16(u16, 1), (std::vector<float>{-1.0f, 0.0f, 32767.0f / 32768.0f}));
}

TEST(Downmix, AveragesWholeFramesAndDropsAPartialOne) {
  struct Case {
    std::vector<float> in;
    std::size_t channels;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0.25f, 0.75f, -1.0f, 0.5f, 0.125f}, 2, {0.5f, -0.25f}},  // fifth sample dropped
      {{0.5f}, 2, {}},
      {{}, 2, {}},
      {{0.1f, 0.2f, 0.3f}, 1, {0.1f, 0.2f, 0.3f}},
      {{0.1f, 0.2f, 0.3f}, 0, {0.1f, 0.2f, 0.3f}},
      {{0.3f, 0.3f, 0.3f}, 3, {(0.3f + 0.3f + 0.3f) / 3.0f}},
  };
  for (const auto& c : cases) EXPECT_EQ(downmix_f32(c.in, c.channels), c.out) << c.channels;
}

TEST(ResampleLinear, LengthsAndGridPoints) {
  struct Case {
    std::size_t frames;
    std::uint32_t rate;
    std::size_t out;
  };
  const Case cases[] = {
      {480, 48000, 160}, {441, 44100, 160}, {448, 44100, 163}, {1024, 48000, 342},
      {1, 48000, 1},     {0, 48000, 0},     {160, 16000, 160}, {3, 8000, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(resample_linear(ramp(c.frames), c.rate, 16000).size(), c.out) << c.frames;

  // At 48, 96 and 32 kHz every output point is an input sample.
  auto in = ramp(960, -0.4f, 0.00083f);
  for (auto [rate, factor] : {std::pair{48000u, 3u}, std::pair{96000u, 6u}, std::pair{32000u, 2u}}) {
    auto out = resample_linear(in, rate, 16000);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], in[i * factor]) << rate << " at " << i;
  }
}

TEST(ResampleLinear, UpsamplingInterpolatesAndHoldsTheLastSample) {
  const float a = 0.25f, b = -0.5f, c = 0.75f;
  std::vector<float> in{a, b, c};
  EXPECT_EQ(resample_linear(in, 8000, 16000), (std::vector<float>{a, (a + b) / 2, b, (b + c) / 2, c, c}));
}

TEST(ResampleLinear, InterpolatesInSinglePrecisionWithoutContraction) {
  // 44.1 kHz: output 1 lies at p = 2.75625, between samples 2 and 3. Rounding each product and the
  // sum in single precision gives ...a44; a fused multiply-add or double arithmetic gives ...a42.
  std::vector<float> in{0.0f, 0.0f, -0x1.4afabp-3f, -0x1.7e6a74p-2f, 0.0f};
  auto out = resample_linear(in, 44100, 16000);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[1], -0x1.498a44p-2f);
}

TEST(MicBlocks, FortyEightKilohertzStereoBlockGivesEveryThirdMonoSample) {
  std::vector<float> block(960);
  for (std::size_t i = 0; i < 480; ++i) {
    block[2 * i] = 0.0005f * static_cast<float>(i);
    block[2 * i + 1] = -0.0001f * static_cast<float>(i);
  }
  auto mono = downmix_f32(block, 2);
  ASSERT_EQ(mono.size(), 480u);
  auto out = resample_to_pcm16(mono, 48000, 16000);
  ASSERT_EQ(out.size(), 160u);
  for (std::size_t i = 0; i < 160; ++i) EXPECT_EQ(out[i], pcm16_from_f32(mono[3 * i])) << i;
}

std::vector<std::uint8_t> f32_bytes(const std::vector<float>& v, std::size_t slot = 4) {
  std::vector<std::uint8_t> out(v.size() * slot, 0xEE);
  for (std::size_t i = 0; i < v.size(); ++i) std::memcpy(out.data() + i * slot, &v[i], 4);
  return out;
}

TEST(ConvertLoopback, MatchesTheMicrophonePathForBothKinds) {
  // 480 frames of 48 kHz stereo float (3840 bytes) give 160 samples.
  std::vector<float> interleaved(960);
  for (std::size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = std::sin(0.01f * static_cast<float>(i));
  auto bytes = f32_bytes(interleaved);
  ASSERT_EQ(bytes.size(), 3840u);
  auto out = convert_loopback_f32(bytes, 4, 2, 48000);
  EXPECT_EQ(out, resample_to_pcm16(downmix_f32(interleaved, 2), 48000, 16000));
  EXPECT_EQ(out.size(), 160u);

  // 8-byte slots: the first four bytes of each slot are read.
  EXPECT_EQ(convert_loopback_f32(f32_bytes(interleaved, 8), 8, 2, 48000), out);

  // PCM 16-bit: scaled by 1/32768 before the downmix, as the I16 microphone path.
  std::vector<std::int16_t> pcm(882);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(i * 73 % 65536 - 32768);
  std::vector<std::uint8_t> pcm_bytes(pcm.size() * 2);
  std::memcpy(pcm_bytes.data(), pcm.data(), pcm_bytes.size());
  auto from_loopback = convert_loopback_i16(pcm_bytes, 2, 2, 44100);
  EXPECT_EQ(from_loopback, resample_to_pcm16(downmix_i16(pcm, 2), 44100, 16000));
  EXPECT_EQ(from_loopback.size(), 160u);  // 441 frames

  // Slots narrower than the decoder reads give nothing rather than reading past the packet.
  EXPECT_TRUE(convert_loopback_f32(bytes, 2, 2, 48000).empty());
  EXPECT_TRUE(convert_loopback_i16(pcm_bytes, 1, 2, 44100).empty());
}

}  // namespace
}  // namespace murvo
