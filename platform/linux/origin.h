#pragma once
#include <string_view>

namespace platform::linux_backend {
// True for pages of our own scheme and host ("murvo://localhost/..."); the bridge answers only them.
inline bool is_app_page(std::string_view uri, std::string_view scheme) {
  if (!uri.starts_with(scheme)) return false;
  uri.remove_prefix(scheme.size());
  constexpr std::string_view rest = "://localhost/";
  return uri.starts_with(rest);
}

// What a download from our pages may be made of: our own assets or blobs our pages made.
inline bool is_app_download(std::string_view uri, std::string_view scheme) {
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  return is_app_page(uri, scheme);
}
}  // namespace platform::linux_backend
