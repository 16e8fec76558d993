// Case folding of protocol words: only A-Z fold, so punctuation that sits 32 apart ('[' and '{')
// and UTF-8 bytes never compare equal by accident.
#include <gtest/gtest.h>

#include "common/ascii.h"

namespace murvo {
namespace {

TEST(AsciiIequals, Table) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"HTTPS", "https", true},
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"http", "https", false},
      {"[", "{", false},
      {"@", "`", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: no Unicode folding
      {"\xc3\x89", "\xc3\x89", true},
      {"Ctrl+Shift+J", "ctrl+shift+j", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace murvo
