#pragma once
// Audio capture: the default microphone as a callback stream, and what the default output
// device plays as a pull-based loopback client.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

enum class SampleFormat { i8, i16, i32, i64, u8, u16, u32, u64, f32, f64 };

constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8:
      return "I8";
    case SampleFormat::i16:
      return "I16";
    case SampleFormat::i32:
      return "I32";
    case SampleFormat::i64:
      return "I64";
    case SampleFormat::u8:
      return "U8";
    case SampleFormat::u16:
      return "U16";
    case SampleFormat::u32:
      return "U32";
    case SampleFormat::u64:
      return "U64";
    case SampleFormat::f32:
      return "F32";
    case SampleFormat::f64:
      return "F64";
  }
  return "?";
}

// The texts of the input errors; callers put their own context in front.
inline constexpr std::string_view kDeviceNotAvailable =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kStreamTypeNotSupported = "The requested stream type is not supported by the device.";
inline constexpr std::string_view kStreamConfigNotSupported =
    "The requested stream configuration is not supported by the device.";
inline constexpr std::string_view kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";
inline constexpr std::string_view kStreamDeviceGone = "the device associated with the stream is no longer available";
inline constexpr std::string_view kBackendSpecific = "A backend-specific error has occurred: ";

struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::f32;
  // What the audio server shows for the stream (its mixer lists it); null: the back end's own.
  // Read only while the stream is built.
  const char* stream_name = nullptr;
};

// Whole interleaved frames in the stream's sample format.
struct AudioBlock {
  const void* data = nullptr;
  std::size_t frames = 0;
};

// Both run on a thread of the back end, never on the caller's.
struct InputCallbacks {
  std::function<void(const AudioBlock&)> data;
  std::function<void(const std::string&)> error;
};

class InputStream {
 public:
  // Capture stops; returns only when no callback runs any more, then releases the callbacks.
  virtual ~InputStream() = default;
  virtual Outcome play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<InputConfig> default_input_config() = 0;
  // On failure the callbacks are released before this returns.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                  InputCallbacks callbacks) = 0;
};

enum class SampleKind { integer, floating };

// The format the loopback client delivers its packets in.
struct MixFormat {
  std::uint16_t block_align = 0;  // bytes per frame, all channels
  std::uint16_t bits_per_sample = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleKind kind = SampleKind::floating;
};

// Used from one thread. Packets are whole frames, delivered in order.
class LoopbackClient {
 public:
  virtual ~LoopbackClient() = default;
  virtual Result<MixFormat> mix_format() = 0;
  virtual Outcome initialize(const MixFormat& format) = 0;
  virtual Outcome start() = 0;
  // True when a packet (or a failure) is waiting; false after `limit`.
  virtual bool wait_for_packet(std::chrono::milliseconds limit) = 0;
  // Frames of the next packet, 0 when none waits; an error once the stream has failed.
  virtual Result<std::uint32_t> next_packet_frames() = 0;
  // Copies the next packet to the start of `buffer` and gives its frames. A packet larger than
  // the buffer is dropped with the error "Wrong length of data, got {} frames, expected at least {} frames".
  virtual Result<std::uint32_t> read_packet(std::span<std::uint8_t> buffer) = 0;
  // Stops the stream; an error when the audio server did not confirm (within a bound: a hung
  // server never holds up the stop of a meeting).
  virtual Outcome stop() = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  virtual Result<std::unique_ptr<LoopbackClient>> activate_loopback() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The default microphone: a real input, never a sink's monitor (what a sound server falls back
  // to on a machine without one). The error says why there is none.
  virtual Result<std::unique_ptr<InputDevice>> default_input_device() = 0;
  // The default output device, whose sound the loopback client hears.
  virtual Result<std::unique_ptr<OutputDevice>> default_output_device() = 0;
};

}  // namespace platform
