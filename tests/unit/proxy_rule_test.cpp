// Which proxy a request goes through, the one rule of the transcription client and the updater:
// loopback never, the environment first, then the desktop's resolver (settings, PAC).
#include <gtest/gtest.h>

#include "common/proxy.h"
#include "fake/fake_services.h"

namespace murvo {
namespace {

// Each row checks the choice and also whether the desktop's resolver was consulted, so a right
// answer reached by a needless lookup still fails.
TEST(ProxyRule, Table) {
  const EnvironmentProxies none{};
  // The order is the proxy for http, the proxy for https, then the hosts to bypass; the two
  // proxies differ so that a mix-up of schemes shows.
  const EnvironmentProxies env{"http://env-http:3128", "http://env-https:3128", "corp.example,.internal"};
  // A bypass list without a proxy does not settle the choice: the desktop is still asked, and the
  // list travels along with the desktop's proxy.
  const EnvironmentProxies only_no_proxy{"", "", "corp.example"};
  struct Case {
    const char* name;
    EnvironmentProxies env;
    std::vector<std::string> desktop;  // the resolver's answer
    bool lookup_fails;
    // The host is handed over apart from the URL, in lower case where the URL says LOCALHOST, and
    // with its brackets for IPv6.
    std::string url, scheme, host;
    // The proxy, then the bypass list. An empty choice means a direct connection, and for loopback
    // the environment's bypass list is dropped as well.
    ProxyChoice expected;
    // False where loopback or the environment has already decided, even if the resolver has a
    // proxy to offer.
    bool desktop_asked;
  };
  const Case cases[] = {
      {"desktop proxy from the settings",
       none,
       {"http://desk:8080"},
       false,
       "https://api.murvo.example/x",
       "https",
       "api.murvo.example",
       {"http://desk:8080", ""},
       true},
      {"PAC result DIRECT",
       none,
       {"direct://"},
       false,
       "https://api.murvo.example/x",
       "https",
       "api.murvo.example",
       {},
       true},
      {"PAC list: the first usable entry",
       none,
       {"ftp://nope:1", "socks5://sock:1080", "direct://"},
       false,
       "https://api.murvo.example/x",
       "https",
       "api.murvo.example",
       {"socks5://sock:1080", ""},
       true},
      {"GIO's generic SOCKS",
       none,
       {"socks://sock:1080"},
       false,
       "https://api.murvo.example/x",
       "https",
       "api.murvo.example",
       {"socks5h://sock:1080", ""},
       true},
      {"nothing usable", none, {"ftp://nope:1"}, false, "https://a.example/", "https", "a.example", {}, true},
      {"a failed lookup goes direct", none, {}, true, "https://a.example/", "https", "a.example", {}, true},
      {"the environment wins over the desktop (https)",
       env,
       {"http://desk:8080"},
       false,
       "https://a.example/",
       "https",
       "a.example",
       {"http://env-https:3128", "corp.example,.internal"},
       false},
      {"the environment wins over the desktop (http)",
       env,
       {"http://desk:8080"},
       false,
       "http://a.example/",
       "http",
       "a.example",
       {"http://env-http:3128", "corp.example,.internal"},
       false},
      {"NO_PROXY also bounds the desktop's proxy",
       only_no_proxy,
       {"http://desk:8080"},
       false,
       "https://a.example/",
       "https",
       "a.example",
       {"http://desk:8080", "corp.example"},
       true},
      {"loopback: never, whatever the environment",
       env,
       {"http://desk:8080"},
       false,
       "http://127.0.0.1:9/x",
       "http",
       "127.0.0.1",
       {},
       false},
      {"loopback: never, whatever the desktop",
       none,
       {"http://desk:8080"},
       false,
       "https://LOCALHOST:9/x",
       "https",
       "localhost",
       {},
       false},
      {"loopback: IPv6", none, {"http://desk:8080"}, false, "https://[::1]:9/x", "https", "[::1]", {}, false},
      {"loopback: IPv6, whatever the environment", env, {}, false, "https://[::1]:9/x", "https", "[::1]", {}, false},
      {"loopback: all of 127/8, whatever the environment",
       env,
       {"http://desk:8080"},
       false,
       "https://127.0.0.2:9/x",
       "https",
       "127.0.0.2",
       {},
       false},
      {"loopback: all of 127/8, whatever the desktop",
       none,
       {"http://desk:8080"},
       false,
       "https://127.0.0.2:9/x",
       "https",
       "127.0.0.2",
       {},
       false},
  };
  for (const auto& c : cases) {
    // A new resolver for each row, so that its record of questions starts empty.
    platform::fake::FakeProxyResolver desktop;
    desktop.answer = c.desktop;
    if (c.lookup_fails) desktop.error = "PAC script failed";
    auto got = choose_proxy(c.env, &desktop, c.url, c.scheme, c.host);
    EXPECT_EQ(got.proxy, c.expected.proxy) << c.name;
    EXPECT_EQ(got.no_proxy, c.expected.no_proxy) << c.name;
    EXPECT_EQ(!desktop.asked.empty(), c.desktop_asked) << c.name;
    if (!desktop.asked.empty()) {
      // The resolver gets the full URL, not just the host. The check above keeps the index valid
      // for rows that never ask.
      EXPECT_EQ(desktop.asked[0], c.url) << c.name;
    }
  }
  // without a desktop resolver only the environment counts
  EXPECT_EQ(choose_proxy(none, nullptr, "https://a.example/", "https", "a.example"), ProxyChoice{});
}

// The loopback rule is about addresses, not spellings: all of 127.0.0.0/8 and ::1 in any form
// are this machine, and nothing else is.
TEST(ProxyRule, LoopbackIsAllOf127AndIPv6One) {
  struct Case {
    // IPv6 is accepted with or without brackets, and an empty host is not loopback.
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.1.2.3", true},
      {"127.255.255.255", true},
      {"[::1]", true},
      {"::1", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::ffff:7f00:2]", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"10.0.0.1", false},
      {"0.0.0.0", false},
      {"[::]", false},
      {"[::2]", false},
      {"[::ffff:a00:1]", false},
      {"127.0.0.1.example", false},
      {"localhost.example", false},
      {"a.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace murvo
