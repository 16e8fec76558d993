#pragma once
// The speaker-memory library ("speaker_memory.json") and its passphrase-protected backup code:
// blob = "MRV1", version 1, reserved 0, 16-byte salt, 12-byte nonce, AES-256-GCM ciphertext + tag,
// under a key from Argon2id (19,456 KiB, 2 passes, 1 lane).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "local_data/files.h"

namespace murvo {

inline constexpr std::size_t kMinPassphraseBytes = 8;
inline constexpr std::size_t kBackupHeaderBytes = 34;
inline constexpr std::size_t kBackupSaltBytes = 16;
inline constexpr std::size_t kBackupNonceBytes = 12;
inline constexpr std::size_t kBackupTagBytes = 16;
inline constexpr std::string_view kEmptyLibrary = R"({"enabled":false,"entries":[]})";

struct BackupError {
  enum class Kind { passphrase_too_short, not_an_export, unsupported_version, truncated, kdf, encrypt, decrypt };
  Kind kind;
  std::uint8_t version = 0;  // unsupported_version
  std::string detail;        // kdf, encrypt
  std::string message() const;
};

// Holds a derived key and overwrites it when it goes.
struct BackupKey {
  std::array<std::uint8_t, 32> bytes{};
  BackupKey() = default;
  BackupKey(const BackupKey&) = delete;
  BackupKey& operator=(const BackupKey&) = delete;
  ~BackupKey();
};

std::expected<void, BackupError> derive_backup_key(std::string_view passphrase,
                                                   std::span<const std::uint8_t, kBackupSaltBytes> salt,
                                                   BackupKey& key);

// The blob for `library` with the given salt and nonce (the export draws them at random).
std::expected<std::vector<std::uint8_t>, BackupError> seal_backup(
    std::string_view library, std::string_view passphrase, std::span<const std::uint8_t, kBackupSaltBytes> salt,
    std::span<const std::uint8_t, kBackupNonceBytes> nonce);

// Header tests, passphrase test, key derivation and decryption, in this order. The plaintext
// is decrypted into one buffer that wipes itself.
std::expected<SecretBytes, BackupError> open_backup(std::span<const std::uint8_t> blob, std::string_view passphrase);

std::expected<std::filesystem::path, std::string> speaker_memory_path(App& app);

}  // namespace murvo
