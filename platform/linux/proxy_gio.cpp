// The desktop's proxy settings through GIO's default GProxyResolver, which glib-networking
// provides: the GNOME settings (or libproxy's KDE, PAC and environment support) as the web view
// itself follows them.
#include <gio/gio.h>

#include "linux/factories.h"

namespace platform::linux_backend {
namespace {

class GioProxyResolver final : public ProxyResolver {
 public:
  Result<std::vector<std::string>> lookup(std::string_view url) override {
    GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to unref
    if (resolver == nullptr) return std::vector<std::string>{"direct://"};
    std::string uri(url);
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, uri.c_str(), nullptr, &error);
    if (proxies == nullptr) {
      std::string text = error != nullptr ? error->message : "the proxy lookup failed";
      if (error != nullptr) g_error_free(error);
      return fail(text);
    }
    std::vector<std::string> out;
    for (gchar** p = proxies; *p != nullptr; ++p) out.emplace_back(*p);
    g_strfreev(proxies);
    return out;
  }
};

}  // namespace

std::unique_ptr<ProxyResolver> make_gio_proxy_resolver() { return std::make_unique<GioProxyResolver>(); }

}  // namespace platform::linux_backend
