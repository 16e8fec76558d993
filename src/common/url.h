#pragma once
// URL parsing as browsers do it (the WHATWG URL Standard): the basic URL parser, with or without
// a base URL, and the host parser (percent-decoding, IDNA via ICU's UTS #46, IPv4 in all its
// historic forms, IPv6). libcurl's own URL parser disagrees with browsers on exactly the hosts
// that decide whether a backend is local, so backend URLs go through this one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murvo {

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: IPv4 dotted decimal, IPv6 in brackets
  HostKind host_kind = HostKind::empty;
  std::optional<std::uint16_t> port;  // null when absent or the scheme's default
  bool opaque_path = false;
  std::string path_text;               // the path when opaque_path
  std::vector<std::string> segments;   // the path otherwise
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"

  bool special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The port, or the scheme's default port when it has one.
  std::optional<std::uint16_t> port_or_default() const;
  std::string path() const;
  // The whole URL as the standard serialises it (href).
  std::string href(bool exclude_fragment = false) const;
};

// The basic URL parser without state override; nullopt is the standard's "failure".
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The host parser: the serialised host (IPv6 with brackets) or nullopt on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-decodes a userinfo component (invalid escapes are kept as they are).
std::string percent_decode_component(std::string_view text);

}  // namespace murvo
