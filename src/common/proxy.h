#pragma once
// Which proxy a request of ours goes through: one rule for the transcription client and the
// updater, so that behind a proxy set only in the desktop's settings both work as the web view
// does. In order: a loopback host never goes through a proxy (plain http would hand the token to
// it in the clear); the environment's HTTPS_PROXY / HTTP_PROXY (either case) win when set, as
// before; otherwise the desktop's resolver decides (GNOME or KDE settings, PAC, "direct://").
// The environment's NO_PROXY applies whatever the source of the proxy.
#include <string>
#include <string_view>

#include "platform/proxy.h"

namespace murvo {

struct EnvironmentProxies {
  std::string http, https, no_proxy;
  static EnvironmentProxies read();  // from this process's environment, now
};

struct ProxyChoice {
  std::string proxy;     // for the HTTP client; empty: straight to the host
  std::string no_proxy;  // hosts that bypass it (the environment's NO_PROXY); empty: none
  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

// `url` is the request URL without credentials; `scheme` and `host` are its parts as the URL
// parser gives them (host lower-cased, IPv6 in brackets). A failed lookup goes direct, as
// browsers do when a PAC script fails.
ProxyChoice choose_proxy(const EnvironmentProxies& env, platform::ProxyResolver* desktop, std::string_view url,
                         std::string_view scheme, std::string_view host);

bool is_loopback_host(std::string_view host);

// The desktop's resolver for the clients built from now on; run() sets the platform's.
void set_desktop_proxy_resolver(platform::ProxyResolver* resolver);
platform::ProxyResolver* desktop_proxy_resolver();

}  // namespace murvo
