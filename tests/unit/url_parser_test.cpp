#include <gtest/gtest.h>

#include "common/url.h"

namespace murvo {
namespace {

struct Parsed {
  std::string_view input;
  std::string_view href;  // empty: the parser must refuse the text
  std::string_view host;
};
// The forms that decide whether a backend host is local, and the parser's usual traps.
constexpr Parsed kParsed[] = {
    {"http://LOCALHOST:8000", "http://localhost:8000/", "localhost"},
    {"http://127.1/", "http://127.0.0.1/", "127.0.0.1"},
    {"http://0x7f.0.0.1", "http://127.0.0.1/", "127.0.0.1"},
    {"http://0177.0.0.1", "http://127.0.0.1/", "127.0.0.1"},
    {"http://2130706433", "http://127.0.0.1/", "127.0.0.1"},
    {"http://127.0.0.1.", "http://127.0.0.1/", "127.0.0.1"},
    {"http://127%2e0%2e0%2e1", "http://127.0.0.1/", "127.0.0.1"},
    {"http://%6c%6f%63%61%6c%68%6f%73%74", "http://localhost/", "localhost"},
    {"http://\xef\xbc\xac\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94",
     "http://localhost/", "localhost"},  // fullwidth letters
    {"http://loc\xc2\xad" "alhost/", "http://localhost/", "localhost"},  // soft hyphen is ignored
    {"http://127\xe3\x80\x82" "0.0.1", "http://127.0.0.1/", "127.0.0.1"},  // ideographic full stop
    {"http://localhost./", "http://localhost./", "localhost."},
    {"http://127.0.0.2", "http://127.0.0.2/", "127.0.0.2"},
    {"http://[::1]:80/", "http://[::1]/", "[::1]"},
    {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/", "[::1]"},
    {"http://[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]"},
    {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]"},
    {"http://user:pa ss@localhost", "http://user:pa%20ss@localhost/", "localhost"},
    {"http://a@b@localhost/", "http://a%40b@localhost/", "localhost"},
    {"http:\\\\localhost\\x", "http://localhost/x", "localhost"},
    {"  http://loc\talhost/\n ", "http://localhost/", "localhost"},
    {"https://m\xc3\xbcnchen.de", "https://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de"},
    {"https://fa\xc3\x9f.de", "https://xn--fa-hia.de/", "xn--fa-hia.de"},
    {"http://h/a/../../b/./c?q r#f g", "http://h/b/c?q%20r#f%20g", "h"},
    {"http://localhost:00080", "http://localhost/", "localhost"},
    {"foo://LOCALHOST/", "foo://LOCALHOST/", "LOCALHOST"},  // opaque hosts keep their case
    {"ftp://h:21/", "ftp://h/", "h"},
    // refused
    {"localhost:8000", "", ""},   // "localhost" becomes the scheme, no host: still parses below
    {"/api", "", ""},
    {"http://", "", ""},
    {"http://:80", "", ""},
    {"http://localhost:65536", "", ""},
    {"http://localhost:8a", "", ""},
    {"http://1.2.3.4.5", "", ""},
    {"http://256.0.0.1", "", ""},
    {"http://127.0.0.09", "", ""},
    {"http://[::1", "", ""},
    {"http://[1:2:3:4:5:6:7:8:9]", "", ""},
    {"http://exa mple.com", "", ""},
    {"http://a%00b", "", ""},
    {"http://a%zzb", "", ""},
    {"http://xn--/", "", ""},
    {"http://a\xe2\x80\x8d" "b/", "", ""},  // zero width joiner outside its context
    {"http://user@/", "", ""},
};

TEST(UrlParser, SerialisesAndRefusesAsTheStandardSays) {
  for (const auto& c : kParsed) {
    auto url = parse_url(c.input);
    if (c.input == "localhost:8000") {
      // a scheme "localhost" with an opaque path: a URL, but one without a host
      ASSERT_TRUE(url);
      EXPECT_EQ(url->scheme, "localhost");
      EXPECT_FALSE(url->host);
      continue;
    }
    if (c.href.empty()) {
      EXPECT_FALSE(url) << c.input << " parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->host.value_or(""), c.host) << c.input;
  }
}

struct Relative {
  std::string_view base;
  std::string_view input;
  std::string_view href;
};
constexpr Relative kRelative[] = {
    {"http://127.0.0.1:8080/api/desktop/transcribe?x#y", "/other", "http://127.0.0.1:8080/other"},
    {"http://127.0.0.1:8080/api/desktop/transcribe", "elsewhere?q", "http://127.0.0.1:8080/api/desktop/elsewhere?q"},
    {"http://127.0.0.1:8080/api/desktop/transcribe", "../../x", "http://127.0.0.1:8080/x"},
    {"http://127.0.0.1:8080/a", "//127.0.0.2:81/b", "http://127.0.0.2:81/b"},
    {"http://127.0.0.1:8080/a", "https://h/b", "https://h/b"},
    {"http://127.0.0.1:8080/a", "http:b", "http://127.0.0.1:8080/b"},
    {"https://u:p@h/a/b", "c", "https://u:p@h/a/c"},
    {"https://u:p@h/a/b", "//g/", "https://g/"},
};

TEST(UrlParser, ResolvesAgainstABase) {
  for (const auto& c : kRelative) {
    auto base = parse_url(c.base);
    ASSERT_TRUE(base) << c.base;
    auto url = parse_url(c.input, &*base);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.base << " + " << c.input;
  }
}

TEST(UrlParser, KnowsDefaultPortsAndCredentials) {
  auto url = parse_url("https://us%3Aer:p%40ss@h/");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(percent_decode_component(url->username), "us:er");
  EXPECT_EQ(percent_decode_component(url->password), "p@ss");
  EXPECT_EQ(url->port_or_default(), 443);
  EXPECT_EQ(parse_url("http://h:8080")->port_or_default(), 8080);
  EXPECT_EQ(parse_url("foo://h")->port_or_default(), std::nullopt);
}

}  // namespace
}  // namespace murvo
