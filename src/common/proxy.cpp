#include "common/proxy.h"

#include <atomic>
#include <cstdlib>
#include <optional>

namespace murvo {
namespace {

std::atomic<platform::ProxyResolver*> g_desktop_resolver{nullptr};

std::string env(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(lower); v != nullptr && *v != '\0') return v;
  return {};
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A resolver's answer as the HTTP client takes it: "direct://" is none; GIO's generic "socks://"
// is SOCKS5 with the name resolved by the proxy; schemes the client cannot speak are skipped.
std::optional<std::string> usable(std::string_view uri) {
  std::size_t colon = uri.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = uri.substr(0, colon);
  if (iequals(scheme, "direct")) return std::string();
  if (iequals(scheme, "socks")) return "socks5h" + std::string(uri.substr(colon));
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    if (iequals(scheme, known)) return std::string(uri);
  return std::nullopt;
}

}  // namespace

EnvironmentProxies EnvironmentProxies::read() {
  return {env("HTTP_PROXY", "http_proxy"), env("HTTPS_PROXY", "https_proxy"), env("NO_PROXY", "no_proxy")};
}

bool is_loopback_host(std::string_view host) {
  return iequals(host, "localhost") || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

ProxyChoice choose_proxy(const EnvironmentProxies& env, platform::ProxyResolver* desktop, std::string_view url,
                         std::string_view scheme, std::string_view host) {
  if (is_loopback_host(host)) return {};
  const std::string& from_env = iequals(scheme, "https") ? env.https : env.http;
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
