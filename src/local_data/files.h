#pragma once
// File and text helpers shared by the local-data and meeting code.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace murvo {

// strerror(err) + " (os error N)".
std::string os_error_text(int err);

// The whole file; the error is an errno value.
std::expected<std::string, int> read_file_bytes(const std::filesystem::path& path);

// Replaces `path` with `bytes` through a temporary file in the same folder (fsync, rename),
// mode 0600. The error is an errno value; the old content stays on failure.
std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates `dir` and every missing parent with `mode`; an existing folder is no failure.
std::expected<void, int> create_dirs(const std::filesystem::path& dir, unsigned mode);

bool is_valid_utf8(std::string_view bytes);
// Every byte sequence that is not UTF-8 becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Overwrites the bytes before they are freed (keys, passphrases, plaintexts).
void wipe(std::string& bytes);

// A secret's bytes in one heap buffer, overwritten when it goes. Moving hands the buffer over
// (no small-string copy is left behind), and nothing copies it.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  char* data() { return bytes_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {bytes_, size_}; }
  // Keeps the first `size` bytes (never more than it holds); the rest is overwritten.
  void shrink_to(std::size_t size);

 private:
  void release();
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// The whole file in one buffer of its size, read straight into it (no bounce buffer); a file
// that grows meanwhile moves to a larger buffer and the smaller one is wiped. Error: errno.
std::expected<SecretBytes, int> read_secret_file(const std::filesystem::path& path);

}  // namespace murvo
