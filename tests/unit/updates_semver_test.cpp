#include <gtest/gtest.h>

#include "updates/semver.h"

namespace murvo {
namespace {

SemVer v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(SemVer{});
}

TEST(SemVer, PrecedenceFollowsTheSemVerExampleChains) {
  const std::vector<std::vector<std::string_view>> chains = {
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
       "1.0.0"},
      {"0.5.1-beta", "0.5.1", "0.6.0", "9.0.0"},
      {"1.0.0-9", "1.0.0-10", "1.0.0-a", "1.0.0-a-b"},               // numeric below alphanumeric, numbers by value
      {"1.0.0-18446744073709551615", "1.0.0-18446744073709551616"},  // numeric identifiers of any length
  };
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      SCOPED_TRACE(std::string(chain[i]) + " < " + std::string(chain[i + 1]));
      EXPECT_TRUE(compare_semver(v(chain[i]), v(chain[i + 1])) < 0);
      EXPECT_TRUE(compare_semver(v(chain[i + 1]), v(chain[i])) > 0);
      EXPECT_TRUE(is_newer(v(chain[i + 1]), v(chain[i])));
      EXPECT_FALSE(is_newer(v(chain[i]), v(chain[i + 1])));
    }
  }
}

TEST(SemVer, BuildMetadataOnlyBreaksTiesAndEqualIsNotNewer) {
  struct Case {
    std::string_view feed, running;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", false},
      {"1.0.0+build.1", "1.0.0+build.1", false},
      {"1.0.0+build.2", "1.0.0+build.1", true},
      {"1.0.0+build.1", "1.0.0+build.2", false},
      {"1.0.0+1", "1.0.0", true},  // some metadata orders after none
      {"1.0.0", "1.0.0+1", false},
      {"1.0.0+01", "1.0.0+1", true},       // same value, the longer text last
      {"1.0.0-rc.1+zzz", "1.0.0", false},  // metadata never outweighs precedence
      {"1.0.1+a", "1.0.0+b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.feed) + " vs " + std::string(c.running));
    EXPECT_EQ(is_newer(v(c.feed), v(c.running)), c.newer);
  }
}

TEST(SemVer, StrictParsingRejectsWhatSemVerDoesNotAllow) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.00.0", "invalid leading zero in minor version number"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0", "unexpected end of input while parsing minor version number"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.0.", "unexpected end of input while parsing patch version number"},
      {"1.0.0-", "empty identifier segment in pre-release identifier"},
      {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"1.0.0+a+b", "unexpected character while parsing build metadata"},
      {"1.0.0-ä", "unexpected character while parsing pre-release identifier"},
      {" 1.0.0", "unexpected character while parsing major version number"},
      {"1.0.0 ", "unexpected character after patch version number"},
      {"1.0.0.0", "unexpected character after patch version number"},
      {"v1.0.0", "unexpected character while parsing major version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_semver(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(SemVer, AcceptedFormsKeepTheirText) {
  for (std::string_view text :
       {"0.0.0", "1.2.3-alpha.0.x-y+build.007.sha-5114f85", "18446744073709551615.0.0", "1.0.0+0001", "1.0.0-0"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
}

}  // namespace
}  // namespace murvo
