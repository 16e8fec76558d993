/*
 * Feeds release documents as raw text through parse_feed_json and read_release_document and checks
 * the fields or the exact error that comes out. A document carries either a platforms object or
 * one url and signature at the top level, and the tests cover both forms. The date parser is also
 * tested on its own, on accepted and refused RFC 3339 texts.
 */
#include <gtest/gtest.h>

#include "updates/release.h"

namespace murvo {
namespace {

// Joins the two stages and passes on the first error, so one table can hold both JSON errors and
// schema errors.
std::expected<ReleaseDocument, std::string> read(std::string_view body) {
  auto feed = parse_feed_json(body);
  if (!feed) return std::unexpected(feed.error());
  return read_release_document(*feed);
}

// The two required top-level fields without braces or commas, ready to be placed in a body. With
// them present, a failing body has just the fault its case is about.
constexpr std::string_view kPair = R"("url":"https://updates.example/murvo","signature":"c2ln")";

TEST(ReleaseDocument, ReadingFailuresGiveTheirTexts) {
  struct Case {
    std::string body;
    std::string_view error;
  };
  const std::string pair(kPair);
  // "name" is read as another spelling of "version", so giving both counts as a duplicate, and a
  // null version counts as missing. One leading v is accepted, so "v01.0.0" fails on its zero.
  // JSON errors count bytes from 1: in the body ending in "trailing" the parser takes t and r as
  // the start of true and stops at the a, byte 22. An empty body stops at byte 1.
  const Case cases[] = {
      {"[]", "invalid type for `release document`: an array, expected an object"},
      {"{" + pair + "}", "missing field `version`"},
      {R"({"version":null,)" + pair + "}", "missing field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0",)" + pair + "}", "duplicate field `version`"},
      {R"({"version":"1.0.0","version":"2.0.0",)" + pair + "}", "duplicate field `version`"},
      {R"({"version":"1.0.0","notes":"a","notes":"b",)" + pair + "}", "duplicate field `notes`"},
      {R"({"version":7,)" + pair + "}", "invalid type for `version`: a number, expected a string"},
      {R"({"version":"1.0",)" + pair + "}", "unexpected end of input while parsing minor version number"},
      {R"({"version":"v01.0.0",)" + pair + "}", "invalid leading zero in major version number"},
      {R"({"version":"1.0.0","notes":5,)" + pair + "}", "invalid type for `notes`: a number, expected a string"},
      {R"({"version":"1.0.0","pub_date":"2025-02-30T10:00:00Z",)" + pair + "}",
       "invalid value for `pub_date`: the day component could not be parsed"},
      {R"({"version":"1.0.0","pub_date":"2025-03-01 10:00:00Z",)" + pair + "}",
       "invalid value for `pub_date`: the separator component could not be parsed"},
      {R"({"version":"1.0.0","pub_date":"2025-03-01T10:00:00",)" + pair + "}",
       "invalid value for `pub_date`: the offset component could not be parsed"},
      {R"({"version":"1.0.0","pub_date":"2025-03-01T10:00:00Zjunk",)" + pair + "}",
       "invalid value for `pub_date`: unexpected trailing characters"},
      {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://u.example/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"/relative/path","signature":"c2ln"})",
       "invalid value for `url`: not a valid absolute URL"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type for `platforms`: an array, expected an object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})", "missing field `url`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u.example/p"}}})",
       "missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u.example/p","url":"https://u.example/q","signature":"c2ln"}}})",
       "duplicate field `url`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"no scheme","signature":"c2ln"}}})",
       "invalid value for `url`: not a valid absolute URL"},
      {"{\"version\":\"1.0.0\" trailing", "error decoding response body: not JSON (stopped at byte 22)"},
      {"", "error decoding response body: not JSON (stopped at byte 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto doc = read(c.body);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), c.error);
  }
}

TEST(ReleaseDocument, AcceptedDocumentsGiveTheirFields) {
  // The version comes from "name" here, and both leading v's are dropped. Unknown keys are
  // accepted at the top level and inside a platform entry.
  auto doc = read(R"({"name":"vv0.6.0","notes":"n","pub_date":"2025-03-01T10:00:00.5+02:00","extra":1,)"
                  R"("platforms":{"linux-x86_64":{"url":"https://u.example/l","signature":"c2ln","x":true},)"
                  R"("windows-x86_64":{"url":"https://u.example/w","signature":"d2lu"}},"url":"ignored"})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->version.to_string(), "0.6.0");
  EXPECT_EQ(doc->notes, "n");
  ASSERT_TRUE(doc->pub_date);
  // 1740823200 is 10:00:00 UTC on that day. With an offset of +02:00 the moment is 08:00 UTC,
  // 7,200 seconds earlier, and the .5 becomes 500,000,000 nanoseconds.
  EXPECT_EQ(doc->pub_date->unix_seconds, 1740823200 - 7200);
  EXPECT_EQ(doc->pub_date->nanoseconds, 500000000u);
  ASSERT_TRUE(doc->platforms);
  EXPECT_EQ(doc->platforms->at("linux-x86_64").url, "https://u.example/l");
  // The top-level url is not even a valid URL, yet the document is accepted: with platforms
  // present the field is neither kept nor checked.
  EXPECT_FALSE(doc->url);

  // "platforms" null counts as absent: the top-level pair is used.
  auto top = read(R"({"version":"1.0.0","platforms":null,"notes":null,"pub_date":null,)" + std::string(kPair) + "}");
  ASSERT_TRUE(top) << top.error();
  EXPECT_FALSE(top->platforms);
  EXPECT_EQ(top->url, "https://updates.example/murvo");
  EXPECT_EQ(top->signature, "c2ln");

  // Keys outside the schema may repeat.
  EXPECT_TRUE(read(R"({"version":"1.0.0","x":1,"x":2,)" + std::string(kPair) + "}"));
}

TEST(ReleaseDocument, Rfc3339Forms) {
  struct Case {
    std::string_view text;
    std::int64_t unix_seconds;
  };
  // Lower-case t and z are accepted. An offset of -01:30 puts 10:00 at 11:30 UTC, so 5,400 seconds
  // are added. Times before 1970 come out negative.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T23:59:59z", 1709251199},
      {"2025-03-01t10:00:00-01:30", 1740823200 + 5400},
      {"1969-12-31T23:59:59Z", -1},
  };
  for (const auto& c : cases) {
    auto d = parse_rfc3339(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error();
    EXPECT_EQ(d->unix_seconds, c.unix_seconds) << c.text;
  }
  // In order: a leap day in a common year, month 13, hour 24, minute 60, a fraction point with no
  // digits, and an offset hour of one digit.
  for (std::string_view bad : {"2023-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-01-01T24:00:00Z",
                               "2025-01-01T00:60:00Z", "2025-01-01T00:00:00.Z", "2025-01-01T00:00:00+2:00"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

}  // namespace
}  // namespace murvo
