// The WHATWG URL parser, differentially against its own serialiser: whatever it accepts must
// serialise to a text that parses to the same URL again (parse(serialise(parse(x))) == parse(x)).
// An odd first byte makes the input "base\ninput": the text before the first newline is the base.
#include "common/url.h"
#include "fuzz_support.h"

#include <string>

namespace {

bool same(const murvo::Url& a, const murvo::Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.host_kind == b.host_kind && a.port == b.port && a.opaque_path == b.opaque_path && a.path() == b.path() &&
         a.query == b.query && a.fragment == b.fragment;
}

void round_trip(const murvo::Url& url) {
  const std::string href = url.href();
  auto again = murvo::parse_url(href);
  if (!again) {
    std::fprintf(stderr, "href: %s\n", href.c_str());
    fuzz::fail("the serialised URL does not parse");
  }
  if (!same(url, *again) || again->href() != href) {
    std::fprintf(stderr, "href: %s\nagain: %s\n", href.c_str(), again->href().c_str());
    fuzz::fail("parse(serialise(parse(x))) differs from parse(x)");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool with_base = data[0] & 1;
  std::string_view text = fuzz::text_of(data + 1, size - 1);
  std::optional<murvo::Url> base;
  if (with_base) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos) return 0;
    base = murvo::parse_url(text.substr(0, newline));
    if (!base) return 0;
    round_trip(*base);
    text.remove_prefix(newline + 1);
  }
  auto url = murvo::parse_url(text, base ? &*base : nullptr);
  if (url) {
    round_trip(*url);
    (void)url->port_or_default();
  }
  // the host parser on its own, both kinds
  for (bool opaque : {false, true}) {
    auto host = murvo::parse_host(text, opaque);
    if (host && !opaque && !host->empty()) {
      auto again = murvo::parse_host(*host, false);
      fuzz::check(again && *again == *host, "a serialised host parses to itself");
    }
  }
  (void)murvo::percent_decode_component(text);
  return 0;
}
