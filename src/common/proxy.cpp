#include "common/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "common/ascii.h"

namespace murvo {
namespace {

std::atomic<platform::ProxyResolver*> g_desktop_resolver{nullptr};

std::string env(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(lower); v != nullptr && *v != '\0') return v;
  return {};
}

// A resolver's answer as the HTTP client takes it: "direct://" is none; GIO's generic "socks://"
// is SOCKS5 with the name resolved by the proxy; schemes the client cannot speak are skipped.
std::optional<std::string> usable(std::string_view uri) {
  std::size_t colon = uri.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = uri.substr(0, colon);
  if (ascii_iequals(scheme, "direct")) return std::string();
  if (ascii_iequals(scheme, "socks")) return "socks5h" + std::string(uri.substr(colon));
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    if (ascii_iequals(scheme, known)) return std::string(uri);
  return std::nullopt;
}

}  // namespace

EnvironmentProxies EnvironmentProxies::read() {
  return {env("HTTP_PROXY", "http_proxy"), env("HTTPS_PROXY", "https_proxy"), env("NO_PROXY", "no_proxy")};
}

// The whole of 127.0.0.0/8 is this machine, and so is ::1 (also written out, or as the
// IPv4-mapped form of a 127 address).
bool is_loopback_host(std::string_view host) {
  if (ascii_iequals(host, "localhost")) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

ProxyChoice choose_proxy(const EnvironmentProxies& env, platform::ProxyResolver* desktop, std::string_view url,
                         std::string_view scheme, std::string_view host) {
  if (is_loopback_host(host)) return {};
  const std::string& from_env = ascii_iequals(scheme, "https") ? env.https : env.http;
  if (!from_env.empty()) return {from_env, env.no_proxy};
  if (desktop == nullptr) return {};
  auto found = desktop->lookup(url);
  if (!found) return {};
  for (const auto& uri : *found)
    if (auto proxy = usable(uri)) return proxy->empty() ? ProxyChoice{} : ProxyChoice{*proxy, env.no_proxy};
  return {};
}

void set_desktop_proxy_resolver(platform::ProxyResolver* resolver) { g_desktop_resolver = resolver; }
platform::ProxyResolver* desktop_proxy_resolver() { return g_desktop_resolver; }

}  // namespace murvo
