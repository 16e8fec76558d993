/*
 * Turns the body of an update feed into a checked release document. parse_feed_json parses the
 * JSON and records repeated keys as it goes, because the finished value no longer shows them;
 * read_release_document then takes that result and validates the fields, handing the version to
 * parse_semver and the date to parse_rfc3339. A document describes either a map of platforms or a
 * single url and signature, and the platforms win when present. The first problem found ends the
 * reading with an error text.
 */
#include "updates/release.h"

#include <vector>

#include "updates/http.h"

namespace murvo {

using updates::check_request_url;
using updates::HttpSettings;

namespace {

using nlohmann::json;

std::unexpected<std::string> bad(std::string text) { return std::unexpected(std::move(text)); }

// Errors name the kind of a JSON value rather than its content.
const char* type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "a value";
  }
}

std::unexpected<std::string> wrong_type(std::string_view field, const json& v, std::string_view expected) {
  return bad("invalid type for `" + std::string(field) + "`: " + type_name(v) + ", expected " + std::string(expected));
}

// Absolute URLs only; the feed's text is not repeated in the error.
std::expected<void, std::string> check_absolute_url(std::string_view field, std::string_view url) {
  // Only the one error text compared below counts as a failure here. A URL refused for another
  // reason passes this check, so acceptance does not mean that http_get will fetch it. The
  // comparison is by exact text and must stay in step with the message check_request_url gives.
  HttpSettings any;
  any.allow_loopback_http = true;
  auto r = check_request_url(url, any);
  if (!r && r.error() == "the URL is not a valid absolute URL")
    return bad("invalid value for `" + std::string(field) + "`: not a valid absolute URL");
  return {};
}

// Reads exactly n ASCII digits, with no sign or space allowed. On failure out may hold a partial
// value, so callers use it only after true.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Counts days from 1970-01-01 in the Gregorian calendar. Years are taken to start in March, which
// puts the leap day last and lets one formula give the month offsets. For 1970-01-01, y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down. January of year 0
  // gives y = -1, which must land in era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Tracks keys per object while nlohmann parses, to find fields given twice.
struct KeyTracker {
  struct Frame {
    bool object = false;
    std::string parent_key;  // key under which this container sits in its parent
    std::set<std::string> keys;
    std::string last_key;
  };
  // One frame for each container still open; size 1 means the parser is directly inside the
  // outermost one.
  std::vector<Frame> stack;
  std::set<std::string> top_dups, platform_dups;

  // Relies on the parser reporting a key before the container it holds, so the parent's last_key
  // is this container's own key. Inside an array last_key stays empty.
  void open(bool object) {
    Frame f;
    f.object = object;
    if (!stack.empty()) f.parent_key = stack.back().last_key;
    stack.push_back(std::move(f));
  }
  void key(const std::string& k) {
    if (stack.empty()) return;
    Frame& f = stack.back();
    f.last_key = k;
    std::string field = k;
    // Both names fill the same field, so a document holding "name" and "version" counts as giving
    // "version" twice.
    if (stack.size() == 1 && field == "name") field = "version";
    if (!f.keys.insert(field).second) {
      if (stack.size() == 1) top_dups.insert(field);
      // Inside "platforms": depth 3 is one platform entry.
      else if (stack.size() == 3 && stack[0].object && stack[1].object && stack[1].parent_key == "platforms" &&
               f.object)
        platform_dups.insert(field);
    }
  }
};

}  // namespace

std::expected<FeedJson, std::string> parse_feed_json(std::string_view body) {
  KeyTracker tracker;
  // Returning true keeps every parsed value; the callback only watches. Each start event pushes a
  // frame and each end event pops it, which keeps the tracker's depth equal to the real nesting.
  json::parser_callback_t cb = [&tracker](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        tracker.open(true);
        break;
      case json::parse_event_t::array_start:
        tracker.open(false);
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!tracker.stack.empty()) tracker.stack.pop_back();
        break;
      case json::parse_event_t::key:
        if (parsed.is_string()) tracker.key(parsed.get_ref<const std::string&>());
        break;
      default:
        break;
    }
    return true;
  };
  FeedJson out;
  try {
    out.value = json::parse(body.begin(), body.end(), cb, true, false);
  } catch (const json::parse_error& e) {
    // The exception's own message can quote the input, so only its byte position is passed on.
    return bad("error decoding response body: not JSON (stopped at byte " + std::to_string(e.byte) + ")");
  } catch (const std::exception&) {
    // Reached by errors other than syntax, such as a number too large for a double.
    return bad("error decoding response body: not JSON");
  }
  out.duplicate_top_keys = std::move(tracker.top_dups);
  out.duplicate_platform_keys = std::move(tracker.platform_dups);
  return out;
}

std::expected<PubDate, std::string> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  auto fail = [](const char* part) { return bad(std::string("the ") + part + " component could not be parsed"); };
  // The order of the tests matters here and below: digits checks its own range, and the size test
  // guards the separator that is read next.
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-') return fail("year");
  if (!digits(s, 5, 2, month) || month < 1 || month > 12 || s.size() < 8 || s[7] != '-') return fail("month");
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 1900 is not, so 1900-02-29 fails as a day.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max_day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (!digits(s, 8, 2, day) || day < 1 || day > max_day) return fail("day");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return fail("separator");
  if (!digits(s, 11, 2, hour) || hour > 23 || s.size() < 14 || s[13] != ':') return fail("hour");
  if (!digits(s, 14, 2, minute) || minute > 59 || s.size() < 17 || s[16] != ':') return fail("minute");
  // A leap second written as 60 is refused.
  if (!digits(s, 17, 2, second) || second > 59) return fail("second");
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    // The first digit counts 100000000 ns, so ".5" gives 500000000. Digits after the ninth are
    // consumed but dropped, without rounding.
    std::uint32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (pos - start < 9) nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale, scale /= 10;
      ++pos;
    }
    if (pos == start) return fail("subsecond");
  }
  if (pos >= s.size()) return fail("offset");
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || oh > 23 || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || om > 59)
      return fail("offset");
    // The sign covers hours and minutes together: "-01:30" gives -90.
    offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail("offset");
  }
  if (pos != s.size()) return bad("unexpected trailing characters");
  PubDate d;
  d.text = std::string(s);
  // The offset is subtracted to reach UTC: 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
  d.unix_seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                   hour * 3600 + minute * 60 + second - offset * 60;
  d.nanoseconds = nanos;
  d.offset_minutes = offset;
  return d;
}

std::expected<ReleaseDocument, std::string> read_release_document(const FeedJson& feed) {
  const json& v = feed.value;
  if (!v.is_object()) return wrong_type("release document", v, "an object");
  // Only fields read below are refused when repeated; unknown keys may repeat freely.
  for (const char* field : {"version", "notes", "pub_date", "platforms", "url", "signature"})
    if (feed.duplicate_top_keys.contains(field)) return bad(std::string("duplicate field `") + field + "`");

  ReleaseDocument doc;
  // An explicit null counts as an absent field.
  auto present = [&](const char* key) -> const json* {
    auto it = v.find(key);
    return it == v.end() || it->is_null() ? nullptr : &*it;
  };
  const json* version = present("version");
  if (!version) version = present("name");
  if (!version) return bad("missing field `version`");
  if (!version->is_string()) return wrong_type("version", *version, "a string");
  // Every leading "v" is dropped, so "v1.2.3" and "vv1.2.3" both read as 1.2.3. The view points
  // into feed, which outlives it here.
  std::string_view vtext = version->get_ref<const std::string&>();
  while (vtext.starts_with('v')) vtext.remove_prefix(1);
  auto parsed = parse_semver(vtext);
  if (!parsed) return std::unexpected(parsed.error());
  doc.version = std::move(*parsed);

  if (const json* notes = present("notes")) {
    if (!notes->is_string()) return wrong_type("notes", *notes, "a string");
    doc.notes = notes->get<std::string>();
  }
  if (const json* date = present("pub_date")) {
    if (!date->is_string()) return wrong_type("pub_date", *date, "a string");
    auto d = parse_rfc3339(date->get_ref<const std::string&>());
    if (!d) return bad("invalid value for `pub_date`: " + d.error());
    doc.pub_date = std::move(*d);
  }
  if (const json* platforms = present("platforms")) {
    if (!platforms->is_object()) return wrong_type("platforms", *platforms, "an object");
    for (const char* field : {"url", "signature"})
      if (feed.duplicate_platform_keys.contains(field)) return bad(std::string("duplicate field `") + field + "`");
    std::map<std::string, ReleasePlatformEntry> entries;
    // One faulty entry refuses the whole document, whichever platform it is for. A null url or
    // signature is a type error here, since these lookups do not go through present.
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) return wrong_type("platforms", entry, "an object for each platform");
      ReleasePlatformEntry e;
      auto url = entry.find("url");
      if (url == entry.end()) return bad("missing field `url`");
      if (!url->is_string()) return wrong_type("url", *url, "a string");
      auto sig = entry.find("signature");
      if (sig == entry.end()) return bad("missing field `signature`");
      if (!sig->is_string()) return wrong_type("signature", *sig, "a string");
      e.url = url->get<std::string>();
      e.signature = sig->get<std::string>();
      if (auto ok = check_absolute_url("url", e.url); !ok) return std::unexpected(ok.error());
      entries.emplace(key, std::move(e));
    }
    doc.platforms = std::move(entries);
    // Top-level url and signature are not looked at once platforms is an object, even an empty
    // one.
    return doc;
  }
  const json* url = present("url");
  if (!url) return bad("the `url` field was not set on the updater response");
  if (!url->is_string()) return wrong_type("url", *url, "a string");
  const json* sig = present("signature");
  if (!sig) return bad("the `signature` field was not set on the updater response");
  if (!sig->is_string()) return wrong_type("signature", *sig, "a string");
  doc.url = url->get<std::string>();
  doc.signature = sig->get<std::string>();
  if (auto ok = check_absolute_url("url", *doc.url); !ok) return std::unexpected(ok.error());
  return doc;
}

}  // namespace murvo
