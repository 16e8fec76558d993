#pragma once
// The native accelerator grammar: "CommandOrControl+Shift+Space" -> modifiers + one key.
#include <expected>
#include <string>
#include <string_view>

#include "platform/global_shortcuts.h"

namespace murvo {

// Pure; the error is the user-facing text.
std::expected<platform::Shortcut, std::string> parse_accelerator(std::string_view accelerator);

}  // namespace murvo
