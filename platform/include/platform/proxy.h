#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// The desktop's proxy choice for one request URL (the GNOME or KDE settings, a PAC script, the
// environment): proxy URIs to try in order, "direct://" meaning none. Safe from any thread; may
// block while a PAC script runs.
class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  virtual Result<std::vector<std::string>> lookup(std::string_view url) = 0;
};

}  // namespace platform
