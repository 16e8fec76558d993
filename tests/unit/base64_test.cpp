/*
 * Checks base64_encode and base64_decode_strict against known pairs, then against each other on
 * generated data, and last the exact error text for input the decoder must refuse. Line breaks,
 * missing padding and stray bits are errors here, not things to skip.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/base64.h"

namespace murvo {
namespace {

// The view's iterators are not byte values, so the braces pick the range constructor, and a char
// such as 0xfb becomes 251 whether char is signed or not.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct Vector {
  std::string_view plain;
  std::string_view encoded;
};
// RFC 4648 section 10, plus bytes that use "+" and "/".
constexpr Vector kVectors[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(base64_encode(bytes_of(v.plain)), v.encoded) << v.encoded;
    auto decoded = base64_decode_strict(v.encoded);
    ASSERT_TRUE(decoded.has_value()) << v.encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(v.plain)) << v.encoded;
  }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
  // The fixed seed gives the same bytes on each run. Lengths 0 to 199 take in the empty input and
  // all three remainders modulo 3, hence zero, one and two padding characters.
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 200; ++n) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    auto decoded = base64_decode_strict(base64_encode(data));
    ASSERT_TRUE(decoded.has_value()) << n;
    EXPECT_EQ(*decoded, data) << n;
  }
  // Random data need not contain each byte value, so this input lists all 256 of them.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64_decode_strict(base64_encode(all)).value(), all);
}

struct Refused {
  std::string_view input;
  std::string_view error;
};
// The symbol is the byte in decimal and the offset counts from 0. In Zh== the h has value 33,
// binary 100001; two of its bits finish the byte and the other four, 0001, must be zero, so g with
// 100000 passes and h is refused at offset 1.
constexpr Refused kRefused[] = {
    // bytes outside the alphabet, wherever they stand
    {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
    {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
    {"Zm9vYmFy\r\n", "Invalid symbol 13, offset 8."},
    {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
    {" Zm9v", "Invalid symbol 32, offset 0."},
    {"Zm-v", "Invalid symbol 45, offset 2."},
    {"Zm_v", "Invalid symbol 95, offset 2."},
    {"Zm9v\xc3\xa9Zg==", "Invalid symbol 195, offset 4."},
    // "=" anywhere but the end of the last quad
    {"=Zg=", "Invalid symbol 61, offset 0."},
    {"Z===", "Invalid symbol 61, offset 1."},
    {"====", "Invalid symbol 61, offset 0."},
    {"Zg=g", "Invalid symbol 61, offset 2."},
    {"Zg==Zg==", "Invalid symbol 61, offset 2."},
    {"Zg===", "Invalid symbol 61, offset 2."},
    {"Zm9vZ=", "Invalid symbol 61, offset 5."},
    {"Zm9v=", "Invalid symbol 61, offset 4."},
    // one symbol too many or too few
    {"Z", "Invalid input length: 1"},
    {"Zm9vY", "Invalid input length: 5"},
    // padding missing or short
    {"Zg", "Invalid padding"},
    {"Zg=", "Invalid padding"},
    {"Zm8", "Invalid padding"},
    {"Zm9vYmE", "Invalid padding"},
    // non-zero bits after the last byte
    {"Zh==", "Invalid last symbol 104, offset 1."},
    {"Zm9=", "Invalid last symbol 57, offset 2."},
    {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
};

TEST(Base64, RefusesNonCanonicalTextWithItsDescription) {
  for (const auto& c : kRefused) {
    auto decoded = base64_decode_strict(c.input);
    ASSERT_FALSE(decoded.has_value()) << c.input;
    EXPECT_EQ(decoded.error(), c.error) << c.input;
  }
}

}  // namespace
}  // namespace murvo
