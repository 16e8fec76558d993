#pragma once
// minisign signatures: public-key and signature files (each given as the Base64 text of the whole
// file), Ed25519 over the data ("Ed") or over its BLAKE2b-512 digest ("ED"), and the global
// signature over the signature and the trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murvo {

struct MinisignPublicKey {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

inline constexpr std::string_view MINISIGN_INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view MINISIGN_UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view MINISIGN_KEY_MISMATCH =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view MINISIGN_VERIFICATION_FAILED = "The signature verification failed";

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_base64);
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_base64);

// The whole check, in order: key, signature, key ids, algorithm, both signatures.
std::expected<void, std::string> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                                 std::span<const std::uint8_t> data);

}  // namespace murvo
