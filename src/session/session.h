#pragma once
// The desktop-integration report and the session token kept in the system's credential store.
#include <string_view>

namespace murvo {

inline constexpr std::string_view SESSION_SERVICE = "com.murvo.desktop";
inline constexpr std::string_view SESSION_ACCOUNT = "session";
inline constexpr std::string_view SESSION_LABEL = "Murvo session";
inline constexpr std::size_t SESSION_MAX_UTF16_UNITS = 1280;  // 2,560 bytes as UTF-16
inline constexpr std::string_view DEFAULT_DICTATION_HOTKEY = "CommandOrControl+Shift+Space";

// Equal byte by byte after mapping ASCII A-Z to a-z; nothing else is folded.
bool same_accelerator(std::string_view stored, std::string_view configured);

}  // namespace murvo
