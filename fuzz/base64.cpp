// Strict Base64: anything it accepts is the one canonical encoding of what it decodes to, and
// every byte string survives encode -> decode.
#include "common/base64.h"
#include "fuzz_support.h"

#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  auto decoded = murvo::base64_decode_strict(text);
  if (decoded) {
    fuzz::check(murvo::base64_encode(*decoded) == text, "strict decode accepted a non-canonical text");
  } else {
    fuzz::check(!decoded.error().empty(), "a refusal has a text");
  }
  const auto encoded = murvo::base64_encode(std::span(data, size));
  auto back = murvo::base64_decode_strict(encoded);
  fuzz::check(back && back->size() == size && std::equal(back->begin(), back->end(), data),
              "encode -> decode changed the bytes");
  return 0;
}
