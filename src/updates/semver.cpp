/*
 * Parses, prints and orders semantic versions. The parser walks the text once, reading three
 * numbers and then the optional pre-release and build lists, and refuses anything left over.
 * Identifiers are kept as strings, so printing a parsed version gives back the same text and
 * comparison has no size limit on numeric identifiers. The order is total and includes build
 * metadata as the last tie-breaker.
 */
#include "updates/semver.h"

#include <algorithm>

namespace murvo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
// An empty string gives false, though all_of alone would call it true.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Error texts name the part, never the offending bytes: they end up in the updater log.
std::unexpected<std::string> bad(std::string text) { return std::unexpected(std::move(text)); }

// Appends by hand: GCC 12 warns wrongly (-Wrestrict) about literal + std::string at -O3.
std::unexpected<std::string> bad(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string text;
  text.reserve(a.size() + b.size() + c.size());
  text.append(a).append(b).append(c);
  return std::unexpected(std::move(text));
}

// Moves pos past the digits and leaves it on the first other character, which the caller must
// judge.
std::expected<std::uint64_t, std::string> number(std::string_view text, std::size_t& pos, const char* part) {
  std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos == start) {
    if (pos == text.size()) return bad("unexpected end of input while parsing ", part);
    return bad("unexpected character while parsing ", part);
  }
  // A lone "0" is fine, while "01" is refused.
  if (pos - start > 1 && text[start] == '0') return bad("invalid leading zero in ", part);
  std::uint64_t value = 0;
  for (std::size_t i = start; i < pos; ++i) {
    auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With value
    // 1844674407370955161 a next digit 5 still fits, while 6 lowers the limit to
    // 1844674407370955160 and fails.
    if (value > (UINT64_MAX - digit) / 10) return bad("value of ", part, " exceeds 18446744073709551615");
    value = value * 10 + digit;
  }
  return value;
}

// Splits at dots and refuses empty pieces, so "1.2.3-", "1.2.3+" and "1.2.3-a..b" all fail.
std::expected<std::vector<std::string>, std::string> identifiers(std::string_view text, bool pre) {
  const char* part = pre ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t dot = text.find('.', pos);
    std::string_view id = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (id.empty()) return bad("empty identifier segment in ", part);
    if (!std::all_of(id.begin(), id.end(), is_ident_char)) return bad("unexpected character while parsing ", part);
    // Applies to purely numeric pre-release identifiers: "01" fails but "0a" passes. Build
    // metadata may be "001".
    if (pre && id.size() > 1 && id[0] == '0' && all_digits(id)) return bad("invalid leading zero in ", part);
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    pos = dot + 1;
  }
}

// Numeric identifiers without leading zeros: the longer one is larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  // At equal length the order of the digit characters is the numeric order, so nothing is
  // converted and nothing can overflow.
  return a.compare(b) <=> 0;
}

// Keeps the last character, so "000" becomes "0" rather than empty.
std::string_view strip_zeros(std::string_view s) {
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  return s;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (auto c = compare_numeric(strip_zeros(a), strip_zeros(b)); c != 0) return c;
    return a.size() <=> b.size();  // build metadata may carry zeros: "1" before "01"
  }
  // A numeric identifier sorts before one with letters or hyphens: "9" comes before "alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  // The order is by ASCII code, so "Beta" comes before "alpha".
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // When all shared positions are equal the shorter list is smaller: "alpha" comes before
  // "alpha.1".
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
  return out;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out = std::to_string(major);
  out += '.';
  out += std::to_string(minor);
  out += '.';
  out += std::to_string(patch);
  if (!pre.empty()) {
    out += '-';
    out += join(pre);
  }
  if (!build.empty()) {
    out += '+';
    out += join(build);
  }
  return out;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return bad("empty string, expected a semver version");
  SemVer v;
  std::size_t pos = 0;
  // Steps over the dot that must follow a number; next names the number just read, for the error
  // text.
  auto expect_dot = [&](const char* next) -> std::expected<void, std::string> {
    if (pos == text.size()) return bad("unexpected end of input while parsing ", next);
    if (text[pos] != '.') return bad("unexpected character after ", next);
    ++pos;
    return {};
  };
  auto major = number(text, pos, "major version number");
  if (!major) return std::unexpected(major.error());
  if (auto d = expect_dot("major version number"); !d) return std::unexpected(d.error());
  auto minor = number(text, pos, "minor version number");
  if (!minor) return std::unexpected(minor.error());
  if (auto d = expect_dot("minor version number"); !d) return std::unexpected(d.error());
  auto patch = number(text, pos, "patch version number");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;

  std::string_view rest = text.substr(pos);
  if (rest.empty()) return v;
  if (rest[0] != '-' && rest[0] != '+') return bad("unexpected character after patch version number");
  // The first "+" ends the pre-release part. A second one lands in the build text and is refused
  // there, as it is no identifier character.
  std::size_t plus = rest.find('+');
  if (rest[0] == '-') {
    // For "-rc.1+5" plus is 5, so four characters from position 1 are taken: "rc.1". A hyphen
    // after the "+" belongs to the build metadata instead.
    auto pre = identifiers(rest.substr(1, plus == std::string_view::npos ? std::string_view::npos : plus - 1), true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (plus != std::string_view::npos) {
    auto build = identifiers(rest.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release sorts before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  // Differing build metadata makes versions unequal: 1.0.0 sorts before 1.0.0+1, whereas SemVer
  // precedence ignores that part.
  return compare_lists(a.build, b.build);
}

}  // namespace murvo
