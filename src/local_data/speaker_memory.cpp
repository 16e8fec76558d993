/*
 * Turns the library file into a passphrase-protected blob and such a blob back into the file.
 * Export reads the file, draws a salt and a nonce, calls seal_backup and returns base64; import
 * decodes, calls open_backup, tests the JSON and only then writes the file. Both sides derive the
 * same key from the passphrase and the salt kept in the blob, so key derivation, header layout and
 * cipher setup have to change together. Failures travel as BackupError and become text in the two
 * commands.
 */
#include "local_data/speaker_memory.h"

#include <climits>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include "app/commands.h"
#include "common/base64.h"
#include "local_data/app_data_dir.h"
#include "local_data/files.h"
#include "local_data/strict_json.h"

namespace murvo {
namespace {

constexpr std::string_view kMagic = "MRV1";
constexpr std::uint8_t kVersion = 1;
// Neither this nor kMemLimit is stored in the blob. A change to one of them gives another key for
// the same passphrase and salt, so blobs sealed before it would no longer open under the same
// kVersion.
constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 19456u * 1024u;
constexpr std::uint64_t kMaxLibraryBytes = 1ull << 36;
// EVP lengths are ints; larger inputs go through in pieces.
constexpr std::size_t kCipherChunk = 1u << 30;

std::unexpected<BackupError> error(BackupError::Kind kind, std::string detail = {}) {
  return std::unexpected(BackupError{kind, 0, std::move(detail)});
}

struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::string BackupError::message() const {
  switch (kind) {
    case Kind::passphrase_too_short:
      return "Passphrase must be at least " + std::to_string(kMinPassphraseBytes) + " characters.";
    case Kind::not_an_export:
      return "Backup blob is not a Murvo speaker-memory export.";
    case Kind::unsupported_version:
      return "Backup blob version " + std::to_string(version) + " is unsupported by this app version.";
    case Kind::truncated:
      return "Backup blob is truncated.";
    case Kind::kdf:
      return "Could not derive backup key: " + detail;
    case Kind::encrypt:
      return "Could not encrypt backup: " + detail;
    // A failed tag check looks the same for a wrong passphrase and for altered bytes, so the text
    // names both.
    case Kind::decrypt:
      return "Incorrect passphrase or corrupted backup blob.";
  }
  return {};
}

// sodium_memzero is not optimised away, as a plain memset on a dying object may be.
BackupKey::~BackupKey() { sodium_memzero(bytes.data(), bytes.size()); }

// Fills the caller's key in place: BackupKey cannot be copied, so no second copy of the object is
// left to wipe.
std::expected<void, BackupError> derive_backup_key(std::string_view passphrase,
                                                   std::span<const std::uint8_t, kBackupSaltBytes> salt,
                                                   BackupKey& key) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return error(BackupError::Kind::kdf, "libsodium unavailable");
  if (passphrase.size() > crypto_pwhash_PASSWD_MAX) return error(BackupError::Kind::kdf, "password too long");
  if (crypto_pwhash(key.bytes.data(), key.bytes.size(), passphrase.data(), passphrase.size(), salt.data(), kOpsLimit,
                    kMemLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return error(BackupError::Kind::kdf, "argon2id failed");
  return {};
}

// Writes the header, then encrypts straight into the rest of the blob. For the 30-byte
// kEmptyLibrary the blob is 34 + 30 + 16 = 80 bytes: ciphertext at 34 to 63, tag at 64 to 79. A
// salt and nonce pair must not serve twice under one passphrase, because GCM loses its protection
// when a key and nonce repeat.
std::expected<std::vector<std::uint8_t>, BackupError> seal_backup(
    std::string_view library, std::string_view passphrase, std::span<const std::uint8_t, kBackupSaltBytes> salt,
    std::span<const std::uint8_t, kBackupNonceBytes> nonce) {
  if (passphrase.size() < kMinPassphraseBytes) return error(BackupError::Kind::passphrase_too_short);
  BackupKey key;
  if (auto derived = derive_backup_key(passphrase, salt, key); !derived) return std::unexpected(derived.error());
  if (library.size() > kMaxLibraryBytes) return error(BackupError::Kind::encrypt, "plaintext too long");

  std::vector<std::uint8_t> blob;
  blob.reserve(kBackupHeaderBytes + library.size() + kBackupTagBytes);
  blob.insert(blob.end(), kMagic.begin(), kMagic.end());
  blob.push_back(kVersion);
  // Keeps the salt at offset 6 and the nonce at 22, where open_backup cuts them out.
  blob.push_back(0);
  blob.insert(blob.end(), salt.begin(), salt.end());
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.resize(kBackupHeaderBytes + library.size() + kBackupTagBytes);

  CipherContext c;
  auto failed = [&] { return error(BackupError::Kind::encrypt, "aes-256-gcm failed"); };
  // The cipher comes first, then the nonce length, then key and nonce: the length must be known
  // before the nonce is read.
  if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kBackupNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.bytes.data(), nonce.data()) != 1)
    return failed();
  std::uint8_t* out = blob.data() + kBackupHeaderBytes;
  const auto* in = reinterpret_cast<const std::uint8_t*>(library.data());
  for (std::size_t done = 0; done < library.size();) {
    int piece = static_cast<int>(std::min(kCipherChunk, library.size() - done));
    int written = 0;
    // GCM gives out as many bytes as it takes in, so `done` serves as the offset on both sides and
    // another count means failure.
    if (EVP_EncryptUpdate(c.ctx, out + done, &written, in + done, piece) != 1 || written != piece) return failed();
    done += static_cast<std::size_t>(piece);
  }
  int tail = 0;
  // Final adds no bytes in GCM but completes the tag, which can be fetched only after it.
  if (EVP_EncryptFinal_ex(c.ctx, out + library.size(), &tail) != 1 || tail != 0) return failed();
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kBackupTagBytes), out + library.size()) != 1)
    return failed();
  return blob;
}

std::expected<SecretBytes, BackupError> open_backup(std::span<const std::uint8_t> blob, std::string_view passphrase) {
  // Makes the fixed offsets below valid. A blob of 34 to 49 bytes passes here but has no room for
  // a tag, so it fails further down as Kind::decrypt: 40 bytes leave 6 after the header, fewer
  // than 16.
  if (blob.size() < kBackupHeaderBytes) return error(BackupError::Kind::truncated);
  if (!std::equal(kMagic.begin(), kMagic.end(), blob.begin())) return error(BackupError::Kind::not_an_export);
  if (blob[4] != kVersion) return std::unexpected(BackupError{BackupError::Kind::unsupported_version, blob[4], {}});
  if (passphrase.size() < kMinPassphraseBytes) return error(BackupError::Kind::passphrase_too_short);
  auto salt = blob.subspan<6, kBackupSaltBytes>();
  auto nonce = blob.subspan<22, kBackupNonceBytes>();
  BackupKey key;
  if (auto derived = derive_backup_key(passphrase, salt, key); !derived) return std::unexpected(derived.error());

  auto sealed = blob.subspan(kBackupHeaderBytes);
  if (sealed.size() < kBackupTagBytes) return error(BackupError::Kind::decrypt);
  std::size_t n = sealed.size() - kBackupTagBytes;
  std::array<std::uint8_t, kBackupTagBytes> tag{};
  std::copy(sealed.end() - kBackupTagBytes, sealed.end(), tag.begin());

  CipherContext c;
  SecretBytes plain(n);
  auto failed = [] { return error(BackupError::Kind::decrypt); };  // `plain` wipes itself
  if (c.ctx == nullptr || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kBackupNonceBytes), nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.bytes.data(), nonce.data()) != 1)
    return failed();
  auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
  for (std::size_t done = 0; done < n;) {
    int piece = static_cast<int>(std::min(kCipherChunk, n - done));
    int written = 0;
    if (EVP_DecryptUpdate(c.ctx, out + done, &written, sealed.data() + done, piece) != 1 || written != piece)
      return failed();
    done += static_cast<std::size_t>(piece);
  }
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kBackupTagBytes), tag.data()) != 1)
    return failed();
  int tail = 0;
  // The tag is compared here. Until this returns 1 the bytes in `plain` are unverified, so no
  // earlier path hands them out.
  if (EVP_DecryptFinal_ex(c.ctx, out + n, &tail) != 1) return failed();
  return plain;
}

std::expected<std::filesystem::path, std::string> speaker_memory_path(App& app) {
  auto dir = ensure_app_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "speaker_memory.json";
}

CommandResult speaker_memory_export(App& app, const std::string& passphrase) {
  auto path = speaker_memory_path(app);
  if (!path) return std::unexpected(path.error());
  // The library is read into one buffer of its size and sealed from there; the buffer wipes
  // itself on every path.
  auto read = read_secret_file(*path);
  // A missing file is no error: it is exported as kEmptyLibrary.
  if (!read && read.error() != ENOENT)
    return std::unexpected("could not read the speaker-memory library for backup: " + os_error_text(read.error()));
  std::string_view library = read ? read->view() : kEmptyLibrary;

  std::array<std::uint8_t, kBackupSaltBytes> salt{};
  std::array<std::uint8_t, kBackupNonceBytes> nonce{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
      RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return std::unexpected(BackupError{BackupError::Kind::encrypt, 0, "random generator failed"}.message());
  auto blob = seal_backup(library, passphrase, salt, nonce);
  if (!blob) return std::unexpected(blob.error().message());
  Json out = Json::object();
  out["bytesBase64"] = base64_encode(*blob);
  out["byteLength"] = static_cast<std::uint64_t>(blob->size());
  return out;
}

CommandResult speaker_memory_import(App& app, const std::string& blob_base64, const std::string& passphrase) {
  auto blob = base64_decode_strict(blob_base64);
  if (!blob) return std::unexpected("backup blob is not valid base64: " + blob.error());
  auto plain = open_backup(*blob, passphrase);  // wipes itself on every path below
  if (!plain) return std::unexpected(plain.error().message());
  // Checked where it lies: the reader copies no piece of the plaintext.
  if (auto json = check_json_text(plain->view()); !json)
    return std::unexpected("decrypted backup is not valid JSON: " + json.error());
  auto path = speaker_memory_path(app);
  if (!path) return std::unexpected(path.error());
  // Comes last, so a wrong passphrase, a damaged blob or invalid JSON leaves the present file as
  // it was.
  auto written = write_file_atomic(*path, plain->view());
  if (!written) return std::unexpected("could not write speaker memory: " + os_error_text(written.error()));
  return Json(nullptr);
}

}  // namespace murvo
