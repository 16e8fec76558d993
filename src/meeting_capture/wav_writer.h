#pragma once
// Capture WAV files: mono, 16000 Hz, 16-bit PCM behind a canonical 44-byte header whose two
// size fields are written once, when the writer goes.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace murvo {

class WavWriter {
 public:
  static constexpr std::size_t kBufferBytes = 8192;
  static constexpr std::size_t kHeaderBytes = 44;
  // The RIFF size 36 + 2n must fit 32 bits.
  static constexpr std::uint64_t kMaxSamples = 2'147'483'629;

  // Creates or truncates the file (mode 0600); the header waits in the buffer. The error is errno.
  // `max_samples` lowers the size limit (tests).
  static std::expected<WavWriter, int> create(const std::filesystem::path& path,
                                              std::uint64_t max_samples = kMaxSamples);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  WavWriter(const WavWriter&) = delete;
  ~WavWriter();  // finalises, writes out what is left, closes

  // Writes the block through the buffer and gives the number of samples counted; none when a
  // write failed (the block is then not counted). Samples past the size limit are refused.
  std::optional<std::size_t> append(std::span<const std::int16_t> block);
  std::uint64_t samples() const { return samples_; }
  // Writes the buffer out and the two size fields; silent, and only once.
  void finalize();

 private:
  WavWriter(int fd, std::uint64_t max_samples);
  bool put(const std::uint8_t* bytes, std::size_t n);
  bool flush_buffer();

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t samples_ = 0;
  bool finalized_ = false;
  std::uint64_t max_samples_ = kMaxSamples;
};

// One writer shared by reference count, each append under its own mutex; the file is finalised
// on the thread that lets go of the last holder.
struct LockedWavWriter {
  explicit LockedWavWriter(WavWriter w) : writer(std::move(w)) {}
  std::mutex mutex;
  WavWriter writer;
};
using SharedWavWriter = std::shared_ptr<LockedWavWriter>;

SharedWavWriter share_wav_writer(WavWriter writer);

// Appends one block and stores the writer's new running total into `counter` (also for an empty
// block). A failed write leaves both unchanged; nothing is reported.
void append_samples(const SharedWavWriter& writer, std::atomic<std::uint64_t>& counter,
                    std::span<const std::int16_t> block);

}  // namespace murvo
