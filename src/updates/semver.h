#pragma once
// Semantic versions (SemVer 2.0.0), parsed strictly: no leading zeros in numeric parts, all three
// numbers required, nothing around the text.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace murvo {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"

  std::string to_string() const;
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence of SemVer 2.0.0; equal precedence is then ordered by the build metadata
// (none before any, identifiers as for pre-release), so only identical versions compare equal.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// The feed's version is newer than the running one.
inline bool is_newer(const SemVer& feed, const SemVer& running) { return compare_semver(feed, running) > 0; }

}  // namespace murvo
