// The desktop's proxy settings through GIO's default GProxyResolver, which glib-networking
// provides: the GNOME settings (or libproxy's KDE, PAC and environment support) as the web view
// itself follows them.
#include <gio/gio.h>

#include "linux/factories.h"
#include "linux/glib_ptr.h"

namespace platform::linux_backend {
namespace {

class GioProxyResolver final : public ProxyResolver {
 public:
  Result<std::vector<std::string>> lookup(std::string_view url) override {
    GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to unref
    if (resolver == nullptr) return std::vector<std::string>{"direct://"};
    std::string uri(url);
    GErrorSlot error;
    GStrvPtr proxies(g_proxy_resolver_lookup(resolver, uri.c_str(), nullptr, error.out()));
    if (proxies == nullptr) return fail(error.text("the proxy lookup failed"));
    std::vector<std::string> out;
    for (gchar** p = proxies.get(); *p != nullptr; ++p) out.emplace_back(*p);
    return out;
  }
};

}  // namespace

std::unique_ptr<ProxyResolver> make_gio_proxy_resolver() { return std::make_unique<GioProxyResolver>(); }

}  // namespace platform::linux_backend
