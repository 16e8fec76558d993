// The update feed: the release document read strictly, its RFC 3339 date and SemVer version.
#include "updates/release.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = fuzz::text_of(data, size);
  auto feed = murvo::parse_feed_json(body);
  if (feed) {
    auto release = murvo::read_release_document(*feed);
    if (release) {
      auto again = murvo::parse_semver(release->version.to_string());
      fuzz::check(again && murvo::compare_semver(*again, release->version) == 0, "the version round-trips");
    }
  }
  auto date = murvo::parse_rfc3339(body);
  if (date) fuzz::check(date->nanoseconds < 1'000'000'000u, "nanoseconds stay below one second");
  return 0;
}
