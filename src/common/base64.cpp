/*
 * Converts between bytes and padded Base64, refusing input that is not the one canonical spelling
 * of its bytes. Decoding runs in two stages: full quads go through a table that marks foreign
 * bytes, then the last quad, whole or partial, is read symbol by symbol because the padding rules
 * apply there. The order of the checks decides which message a malformed input gets.
 */
#include "common/base64.h"

#include <array>

namespace murvo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;
constexpr std::uint8_t kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  // The bound of 64 leaves out the literal's closing NUL, which must stay invalid.
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;

  // A single stray byte at the very end (a trailing newline, say) is named before anything else,
  // so the message points at it rather than at the length.
  if (rem == 1) {
    const std::uint8_t last = in[len - 1];
    if (last != kPad && kTable[last] == kInvalid) return std::unexpected(invalid_symbol(len - 1, last));
  }

  // Every quad but the last is decoded without any padding allowed; the last one (complete or
  // not) is the only place "=" may appear.
  std::size_t body = len - rem;
  if (rem == 0 && body >= 4) body -= 4;

  // Three bytes per body quad plus room for the tail's three at most; resize() at the end trims
  // the rest.
  std::vector<std::uint8_t> out(body / 4 * 3 + 3);
  std::uint8_t* w = out.data();
  for (std::size_t i = 0; i < body; i += 4) {
    const std::uint8_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
    // Valid values stop at 63, so a set top bit can come only from kInvalid and one OR tests all
    // four.
    if ((a | b | c | d) & 0x80) {  // one of them is not in the alphabet: name the first
      for (std::size_t k = 0; k < 4; ++k)
        if (kTable[in[i + k]] == kInvalid) return std::unexpected(invalid_symbol(i + k, in[i + k]));
    }
    const std::uint32_t acc = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    w[0] = static_cast<std::uint8_t>(acc >> 16);
    w[1] = static_cast<std::uint8_t>(acc >> 8);
    w[2] = static_cast<std::uint8_t>(acc);
    w += 3;
  }

  // The last, possibly partial, quad.
  std::array<std::uint8_t, 4> morsels{};
  std::size_t morsel_count = 0;
  std::size_t pad_count = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t k = 0; body + k < len; ++k) {
    const std::uint8_t b = in[body + k];
    if (b == kPad) {
      // Padding can only follow two or three symbols.
      if (k < 2) return std::unexpected(invalid_symbol(body + k, b));
      if (pad_count == 0) first_pad = k;
      ++pad_count;
      continue;
    }
    // A symbol after padding is reported as the padding's fault: "TQ=Q" names byte 61 at offset 2.
    if (pad_count > 0) return std::unexpected(invalid_symbol(body + first_pad, kPad));
    const std::uint8_t v = kTable[b];
    if (v == kInvalid) return std::unexpected(invalid_symbol(body + k, b));
    last_symbol = b;
    morsels[morsel_count++] = v;
  }

  // One symbol carries six bits, too few for a byte. "AAAAA" has a body of 4 and one morsel, so it
  // reports length 5.
  if (len > 0 && morsel_count < 2) {
    return std::unexpected("Invalid input length: " + std::to_string(body + morsel_count));
  }
  if ((pad_count + morsel_count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  const std::uint32_t acc = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                            (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::size_t tail_bytes = morsel_count * 6 / 8;
  // For "TWE=" the values 19, 22 and 4 give two tail bytes, 4D 61, and the low 16 bits are zero.
  // "TWF=" ends in 5, which sets bit 14, so it is refused: otherwise two texts would decode to the
  // same bytes.
  const std::uint32_t unused = ~std::uint32_t{0} >> (tail_bytes * 8);
  if (len > 0 && (acc & unused) != 0) {
    return std::unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                           std::to_string(body + morsel_count - 1) + ".");
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) *w++ = static_cast<std::uint8_t>(acc >> (24 - 8 * k));
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t acc = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(acc >> 18) & 63]);
    out.push_back(kAlphabet[(acc >> 12) & 63]);
    out.push_back(kAlphabet[(acc >> 6) & 63]);
    out.push_back(kAlphabet[acc & 63]);
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // Missing bytes count as zero: a lone 4D yields the values 19 and 16, "TQ", then two "=".
    std::uint32_t acc = std::uint32_t{bytes[i]} << 16;
    if (left == 2) acc |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(acc >> 18) & 63]);
    out.push_back(kAlphabet[(acc >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(acc >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace murvo
