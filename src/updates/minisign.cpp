/*
 * Checks that a block of data was signed with the secret half of a given public key. Key and
 * signature arrive as Base64 text; each is decoded to UTF-8 text, split into lines and cut at
 * fixed byte offsets into its fields. Key ids and algorithms are compared before any signature is
 * checked, and then two signatures must hold: one for the data, and one over that signature plus
 * the trusted comment. Failures come back as texts, except a failed libsodium start, which ends
 * the process.
 */
#include "updates/minisign.h"

#include "common/base64.h"

#include <sodium.h>

#include <cstdlib>

#include <algorithm>
#include <mutex>

namespace murvo {
namespace {

// The trailing space belongs to the prefix, so a comment line that ends right after the colon is
// refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kNotText =
    "Failed to decode the Base64 signature text: it must be a valid Base64 string holding the contents of the "
    "signature file produced when the release was built.";

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing here could be trusted
  });
}

// Rebuilds each code point, because a correct bit pattern is not enough: overlong forms,
// surrogates and values above 0x10FFFF are refused too.
bool is_utf8(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size()) {
    std::uint8_t c = b[i];
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 are left out since they could only start overlong forms of ASCII, so two-byte
    // sequences need no minimum check further down.
    if (c >= 0xC2 && c <= 0xDF)
      n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 4, cp = c & 0x07;
    else
      return false;
    if (i + n > b.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // The bytes E0 80 80 fit the three-byte pattern but give cp 0, which is below 0x800 and is
    // refused as overlong.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// The lines of a minisign file: "\n" ends a line, one "\r" before it is dropped, and empty lines
// at the end are ignored.
std::vector<std::string_view> file_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // The "<=" lets a text ending in "\n" yield one last empty line: "a\nb\n" gives "a", "b" and "",
  // and the loop at the end drops the "".
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::expected<std::string, std::string> file_text(std::string_view file_base64) {
  auto bytes = base64_decode_strict(file_base64);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_utf8(*bytes)) return std::unexpected(std::string(kNotText));
  return std::string(bytes->begin(), bytes->end());
}

// Copies N bytes from offset but only demands that at least that many exist. The full decoded line
// is left in whole, so callers compare its size for an exact fit and cut further fields from it.
template <std::size_t N>
bool decode_exact(std::string_view line, std::array<std::uint8_t, N>& out, std::size_t offset,
                  std::vector<std::uint8_t>& whole) {
  auto bytes = base64_decode_strict(line);
  if (!bytes) return false;
  whole = std::move(*bytes);
  if (whole.size() < offset + N) return false;
  std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return true;
}

std::unexpected<std::string> invalid() { return std::unexpected(std::string(MINISIGN_INVALID_ENCODING)); }

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_base64) {
  auto text = file_text(file_base64);
  if (!text) return std::unexpected(text.error());
  auto lines = file_lines(*text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return invalid();
  MinisignPublicKey key;
  std::vector<std::uint8_t> whole;
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The algorithm is only stored here;
  // verify_minisign judges it.
  if (!decode_exact(lines[1], key.algorithm, 0, whole) || whole.size() != 42) return invalid();
  std::copy_n(whole.begin() + 2, 8, key.key_id.begin());
  std::copy_n(whole.begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_base64) {
  auto text = file_text(file_base64);
  if (!text) return std::unexpected(text.error());
  auto lines = file_lines(*text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return invalid();
  MinisignSignature sig;
  std::vector<std::uint8_t> whole;
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The copies must be done before
  // the next decode_exact call, which replaces whole.
  if (!decode_exact(lines[1], sig.algorithm, 0, whole) || whole.size() != 74) return invalid();
  std::copy_n(whole.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(whole.begin() + 10, 64, sig.signature.begin());
  if (!decode_exact(lines[3], sig.global_signature, 0, whole) || whole.size() != 64) return invalid();
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  return sig;
}

std::expected<void, std::string> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                                 std::span<const std::uint8_t> data) {
  init_sodium();
  auto key = parse_minisign_public_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_minisign_signature(signature_base64);
  if (!sig) return std::unexpected(sig.error());
  // The id only tells which key was meant, giving a clearer error than a failed verification; the
  // signature checks below are what prove anything.
  if (sig->key_id != key->key_id) return std::unexpected(std::string(MINISIGN_KEY_MISMATCH));
  bool legacy = sig->algorithm == std::array<std::uint8_t, 2>{'E', 'd'};
  bool prehashed = sig->algorithm == std::array<std::uint8_t, 2>{'E', 'D'};
  if ((!legacy && !prehashed) || key->algorithm != std::array<std::uint8_t, 2>{'E', 'd'})
    return std::unexpected(std::string(MINISIGN_UNSUPPORTED_ALGORITHM));

  int rc;
  if (prehashed) {
    // The digest is the full 64 bytes, unkeyed; another length would give a different BLAKE2b hash
    // and no signature would match.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
  } else {
    rc = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(), key->key.data());
  }
  if (rc != 0) return std::unexpected(std::string(MINISIGN_VERIFICATION_FAILED));

  // The signed message is the 64 signature bytes followed directly by the comment text, without
  // its prefix or line end. This ties the trusted comment to this one signature; the untrusted
  // comment is covered by neither check.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key->key.data()) != 0)
    return std::unexpected(std::string(MINISIGN_VERIFICATION_FAILED));
  return {};
}

}  // namespace murvo
