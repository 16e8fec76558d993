#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

enum class SampleFormat { f32, i16, u16 };

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::f32;
};

// One block of interleaved samples in the stream's format.
struct AudioBlock {
  const void* data = nullptr;
  std::size_t frames = 0;
};

class AudioStream {
 public:
  virtual ~AudioStream() = default;  // returns only when no callback runs any more
};

struct AudioCallbacks {
  std::function<void(const StreamConfig&, const AudioBlock&)> data;
  std::function<void(const std::string&)> error;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The default microphone.
  virtual Result<std::unique_ptr<AudioStream>> open_input(AudioCallbacks callbacks) = 0;
  // What the default output device plays.
  virtual Result<std::unique_ptr<AudioStream>> open_loopback(AudioCallbacks callbacks) = 0;
};

}  // namespace platform
