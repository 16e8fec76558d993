#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murvo {

// Strict RFC 4648 Base64 (standard alphabet): "=" padding required, the unused bits of the last
// symbol must be zero, no white space. The error is one of
//   "Invalid symbol {byte}, offset {offset}."   "Invalid input length: {n}"
//   "Invalid last symbol {byte}, offset {offset}."   "Invalid padding"
// without any prefix; callers add their own context.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text);

// Standard alphabet, padded.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace murvo
