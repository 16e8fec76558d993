// SemVer: a strictly parsed version is its own canonical text, and the ordering is a total order
// on pairs (the input split at its first "\n" gives two versions).
#include "updates/semver.h"
#include "fuzz_support.h"

#include <compare>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  auto one = murvo::parse_semver(text);
  if (one) {
    fuzz::check(one->to_string() == text, "a strict version is its own text");
    fuzz::check(murvo::compare_semver(*one, *one) == 0, "a version equals itself");
  }
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  auto a = murvo::parse_semver(text.substr(0, newline));
  auto b = murvo::parse_semver(text.substr(newline + 1));
  if (a && b) {
    const auto ab = murvo::compare_semver(*a, *b);
    const auto ba = murvo::compare_semver(*b, *a);
    fuzz::check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "the ordering is antisymmetric");
    fuzz::check((ab == 0) == (a->to_string() == b->to_string()), "only identical versions compare equal");
  }
  return 0;
}
