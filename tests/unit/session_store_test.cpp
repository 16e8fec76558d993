/*
 * Checks how the session token is saved, loaded and cleared through the commands, against a fake
 * credential store, and the two text helpers this rests on. A save trims Unicode blanks, then
 * measures what is left in UTF-16 units and only then writes; if nothing is left it removes the
 * entry instead. Loading returns the stored text untouched. The tests look into the fake's entries
 * and log to see what really reached the store.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "session/unicode_text.h"
#include "tray_windows_fixture.h"

namespace murvo::testing {
namespace {

// The fake files the session under this key; tests use it to plant or inspect an entry without
// going through the commands.
const std::string kKey = "com.murvo.desktop/session";

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SessionStore, SaveTrimsLoadAnswersExactlyBlankSaveClears) {
  ClockedApp f;
  auto& store = *f.fake.credentials;
  EXPECT_EQ(murvo_secure_session_load(f.app), Json(""));  // nothing stored yet
  ASSERT_EQ(murvo_secure_session_save(f.app, "  abc  "), Json(nullptr));
  EXPECT_EQ(store.entries.at(kKey), "abc");
  EXPECT_EQ(store.labels.at(kKey), "Murvo session");
  EXPECT_EQ(murvo_secure_session_load(f.app), Json("abc"));
  // The no-break space is not an ASCII blank, so this clears the entry only because trimming knows
  // Unicode.
  ASSERT_EQ(murvo_secure_session_save(f.app, "\u00a0 \t\n"), Json(nullptr));
  EXPECT_FALSE(store.entries.contains(kKey));
  EXPECT_EQ(murvo_secure_session_load(f.app), Json(""));
  // Clearing succeeds with nothing stored, as the blank save has already removed the entry.
  EXPECT_EQ(murvo_secure_session_clear(f.app), Json(nullptr));
  EXPECT_EQ(murvo_secure_session_clear(f.app), Json(nullptr));
  store.entries[kKey] = "  kept as stored ";
  EXPECT_EQ(murvo_secure_session_load(f.app), Json("  kept as stored "));
}

// The limit is 1280 units, which at two bytes each are the 2560 named in the error. An emoji takes
// two units, so 640 of them just fit and one more letter makes 1281.
TEST(SessionStore, LimitIsCountedInUtf16Units) {
  struct Case {
    const char* name;
    std::string token;
    bool stored;
  };
  const Case cases[] = {
      {"1280 ASCII", repeat("a", 1280), true},
      {"1281 ASCII", repeat("a", 1281), false},
      {"1280 Hebrew letters are 2560 UTF-8 bytes", repeat("ש", 1280), true},
      {"640 emoji are 1280 units", repeat("😀", 640), true},
      {"640 emoji and one letter", repeat("😀", 640) + "a", false},
      {"blanks around do not count", "   " + repeat("a", 1280) + "   ", true},
  };
  for (const auto& c : cases) {
    ClockedApp f;
    // An earlier entry shows that a refused save leaves the old session in place.
    f.fake.credentials->entries[kKey] = "earlier";
    auto r = murvo_secure_session_save(f.app, c.token);
    SCOPED_TRACE(c.name);
    if (c.stored) {
      EXPECT_EQ(r, Json(nullptr));
      EXPECT_EQ(f.fake.credentials->entries[kKey], std::string(trim_unicode_whitespace(c.token)));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().starts_with("could not store session in keychain: ")) << r.error();
      EXPECT_NE(r.error().find("2560"), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find("aaaa"), std::string::npos);  // the token is not in the text
      EXPECT_EQ(f.fake.credentials->entries[kKey], "earlier");
      // The length is checked before the store is touched, so no write is even tried.
      EXPECT_EQ(std::count(f.fake.credentials->log.begin(), f.fake.credentials->log.end(), "write"), 0);
    }
  }
}

TEST(SessionStore, ErrorsCarryTheirContextPrefix) {
  using platform::fake::FakeCredentials;
  struct Case {
    const char* name;
    // A pointer to the member that holds the fault, so each row switches on exactly one in its own
    // app.
    std::optional<std::string> FakeCredentials::*fault;
    // The expected error texts; an empty one means that the call succeeds despite the fault.
    std::string load, save, save_blank, clear;
  };
  const std::string open = "could not open keychain entry: E";
  // A blank save goes through removal: it ignores the write fault and, on the remove fault,
  // reports the clearing text rather than the storing one.
  const Case cases[] = {
      {"open", &FakeCredentials::open_error, open, open, open, open},
      {"read", &FakeCredentials::read_error, "could not read session from keychain: E", "", "", ""},
      {"write", &FakeCredentials::write_error, "", "could not store session in keychain: E", "", ""},
      {"remove", &FakeCredentials::remove_error, "", "", "could not clear session from keychain: E",
       "could not clear session from keychain: E"},
  };
  auto text = [](const CommandResult& r) { return r ? std::string() : r.error(); };
  for (const auto& c : cases) {
    ClockedApp f;
    f.fake.credentials->*c.fault = "E";
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(murvo_secure_session_load(f.app)), c.load);
    EXPECT_EQ(text(murvo_secure_session_save(f.app, "secret-token")), c.save);
    EXPECT_EQ(text(murvo_secure_session_save(f.app, "  ")), c.save_blank);
    EXPECT_EQ(text(murvo_secure_session_clear(f.app)), c.clear);
  }
}

TEST(UnicodeText, TrimAndUtf16Length) {
  struct Case {
    std::string text, trimmed;
    // Counted on the untrimmed text: "ш😀" is 1 + 2 = 3, and the row of assorted blanks is 2 + 3 +
    // 8 = 13. The zero-width space U+200B is not trimmed.
    std::size_t units;
  };
  const Case cases[] = {
      {"", "", 0},
      {" \t\r\n\v\f", "", 6},
      {"\u0085\u00a0a b\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", "a b", 13},
      {"\u200bzero-width is not blank\u200b", "\u200bzero-width is not blank\u200b", 25},
      {"ш😀", "ш😀", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
    EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
  }
}

}  // namespace
}  // namespace murvo::testing
