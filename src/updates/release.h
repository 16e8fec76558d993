#pragma once
// The update feed's release document and its strict reading.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updates/semver.h"

namespace murvo {

struct ReleasePlatformEntry {
  std::string url;
  std::string signature;
};

// An RFC 3339 date-time: the text as given and the instant it names.
struct PubDate {
  std::string text;
  std::int64_t unix_seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::int32_t offset_minutes = 0;
};

struct ReleaseDocument {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<PubDate> pub_date;
  std::optional<std::map<std::string, ReleasePlatformEntry>> platforms;
  std::optional<std::string> url;        // only without "platforms"
  std::optional<std::string> signature;  // only without "platforms"
};

// A feed body parsed as JSON, with the fields that appeared more than once.
struct FeedJson {
  nlohmann::json value;
  std::set<std::string> duplicate_top_keys;       // "name" is counted as "version"
  std::set<std::string> duplicate_platform_keys;  // "url"/"signature" repeated inside an entry
};

// Error texts say where the body stopped being JSON, never what it held.
std::expected<FeedJson, std::string> parse_feed_json(std::string_view body);

std::expected<ReleaseDocument, std::string> read_release_document(const FeedJson& feed);

std::expected<PubDate, std::string> parse_rfc3339(std::string_view text);

}  // namespace murvo
