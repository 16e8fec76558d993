/*
 * Writes 16-bit mono samples to a WAV file through a small memory buffer. The header enters the
 * buffer first with zero sizes, samples follow it, and finalize patches the sizes once the total
 * is known. The locked wrapper lets several threads append to one file and publish its running
 * total.
 */
#include "meeting_capture/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace murvo {
namespace {

// Little-endian whatever the host: 32000 is 0x7D00 and becomes 00 7D 00 00.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::array<std::uint8_t, WavWriter::kHeaderBytes> header() {
  std::array<std::uint8_t, WavWriter::kHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put_u32(h.data() + 4, 0);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);      // PCM
  put_u16(h.data() + 22, 1);      // mono
  put_u32(h.data() + 24, 16000);  // Hz
  put_u32(h.data() + 28, 32000);  // bytes per second
  put_u16(h.data() + 32, 2);      // block align
  put_u16(h.data() + 34, 16);     // bits
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, 0);
  return h;
}

// pwrite leaves the file position alone, so patching the header does not disturb sequential
// writes. A short write continues at the next byte; a return of 0 counts as failure.
bool write_at(int fd, off_t offset, std::uint32_t value) {
  std::uint8_t bytes[4];
  put_u32(bytes, value);
  std::size_t done = 0;
  while (done < sizeof bytes) {
    ssize_t n = ::pwrite(fd, bytes + done, sizeof bytes - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<WavWriter, int> WavWriter::create(const std::filesystem::path& path, std::uint64_t max_samples) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  // The caller can lower the limit but not raise it: at kMaxSamples the RIFF size is 4294967294,
  // just inside 32 bits.
  WavWriter w(fd, std::min(max_samples, kMaxSamples));
  auto h = header();
  w.buffer_.assign(h.begin(), h.end());
  return w;
}

WavWriter::WavWriter(int fd, std::uint64_t max_samples) : fd_(fd), max_samples_(max_samples) {
  buffer_.reserve(kBufferBytes);
}

// The source gives up the descriptor, so its destructor returns at once and the file has one owner
// to close it.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      samples_(other.samples_),
      finalized_(other.finalized_),
      max_samples_(other.max_samples_) {
  other.finalized_ = true;
}

WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  finalize();
  // Bytes remain only if finalize could not flush them; they get one last attempt.
  if (!buffer_.empty()) (void)flush_buffer();
  ::close(fd_);
}

bool WavWriter::flush_buffer() {
  std::size_t done = 0;
  bool ok = true;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // What was written leaves the buffer; the rest stays for a later attempt.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  return ok;
}

bool WavWriter::put(const std::uint8_t* bytes, std::size_t n) {
  // Flushes before the buffer would pass 8192 bytes: behind the 44-byte header 4074 samples fit,
  // and the next one causes a write.
  if (buffer_.size() + n > kBufferBytes && !flush_buffer()) return false;
  buffer_.insert(buffer_.end(), bytes, bytes + n);
  return true;
}

std::optional<std::size_t> WavWriter::append(std::span<const std::int16_t> block) {
  if (fd_ < 0) return std::nullopt;
  // With a limit of 10 and 8 samples stored, a block of 5 yields 2.
  std::uint64_t room = max_samples_ - samples_;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), room));
  for (std::size_t i = 0; i < n; ++i) {
    auto v = static_cast<std::uint16_t>(block[i]);
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    if (!put(bytes, 2)) return std::nullopt;
  }
  samples_ += n;
  return n;
}

void WavWriter::finalize() {
  if (finalized_ || fd_ < 0) return;
  // The header must reach the file before its sizes are patched, or the buffered zeros would later
  // overwrite them. 16000 samples give sizes 32036 and 32000.
  if (!flush_buffer()) return;
  if (!write_at(fd_, 4, static_cast<std::uint32_t>(36 + 2 * samples_))) return;
  if (!write_at(fd_, 40, static_cast<std::uint32_t>(2 * samples_))) return;
  finalized_ = true;
}

SharedWavWriter share_wav_writer(WavWriter writer) { return std::make_shared<LockedWavWriter>(std::move(writer)); }

void append_samples(const SharedWavWriter& writer, std::atomic<std::uint64_t>& counter,
                    std::span<const std::int16_t> block) {
  // The counter is stored under the same lock, so totals from several appenders cannot go
  // backwards.
  std::lock_guard lock(writer->mutex);
  if (!writer->writer.append(block)) return;
  counter.store(writer->writer.samples(), std::memory_order_seq_cst);
}

}  // namespace murvo
