#pragma once
#include <algorithm>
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

// What becomes of an address a page would leave for (a link, a navigation, a window.open): the
// web and mail go to the desktop's handlers; pages that are not ours never open anything.
enum class LeaveAction { open_in_browser, refuse, ignore };
inline LeaveAction leave_action(bool from_our_page, std::string_view uri) {
  if (!from_our_page) return LeaveAction::ignore;
  if (uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:"))
    return LeaveAction::open_in_browser;
  return LeaveAction::refuse;
}

// Only the scheme may be logged: the rest of an address may carry what the page was given.
// Empty when the address does not start with one.
inline std::string_view scheme_of(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view scheme = uri.substr(0, colon);
  auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  return std::all_of(scheme.begin(), scheme.end(), scheme_char) ? scheme : std::string_view{};
}
}  // namespace platform::linux_backend
