// minisign key and signature files. The first byte picks what the rest is:
//   0: a public-key file (the fuzzer Base64-encodes it, as the build setting holds it)
//   1: a signature file, also verified with a fixed key over fixed data
//   2: the Base64 texts themselves, key and signature split at the first "\n"
#include "updates/minisign.h"
#include "common/base64.h"
#include "fuzz_support.h"

#include <span>
#include <string>

namespace {

// A key made with the minisign tool; the seed corpus has its signature over kData.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTU4QkUxMjNFMUQ0QUFDMQpSV1RCcXRUaEkrR0xwUlNwZFErcCtBUHgzWnpGVm"
    "lXVkpXYUdNSlpZN0hFY201Witjc2Y0MkFuYwo=";
constexpr std::string_view kData = "murvo fuzz data\n";

std::string encoded(std::string_view text) {
  return murvo::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto key = murvo::parse_minisign_public_key(encoded(rest));
      if (!key) fuzz::check(!key.error().empty(), "a refusal has a text");
      break;
    }
    case 1: {
      const auto file = encoded(rest);
      auto signature = murvo::parse_minisign_signature(file);
      auto verified = murvo::verify_minisign(kPublicKey, file, bytes(kData));
      fuzz::check(!verified || signature, "a signature that does not parse never verifies");
      if (verified)
        fuzz::check(!murvo::verify_minisign(kPublicKey, file, bytes("other data")), "one signature verifies one text");
      break;
    }
    default: {
      const auto newline = rest.find('\n');
      const auto key = rest.substr(0, newline);
      const auto signature = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
      (void)murvo::parse_minisign_public_key(key);
      (void)murvo::parse_minisign_signature(signature);
      (void)murvo::verify_minisign(key, signature, bytes(kData));
      break;
    }
  }
  return 0;
}
