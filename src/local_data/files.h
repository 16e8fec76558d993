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

}  // namespace murvo
