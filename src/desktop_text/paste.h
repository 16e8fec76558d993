#pragma once
// Text into the active window by clipboard + synthesised Ctrl+V, and the copy chord.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "app/commands.h"

namespace murvo {

// Waits that a command takes between its steps; tests record them instead of sleeping.
using Wait = std::function<void(std::chrono::milliseconds)>;
void sleep_wait(std::chrono::milliseconds ms);

inline constexpr std::chrono::milliseconds PASTE_DELAY_HANDED_BACK{140};
inline constexpr std::chrono::milliseconds PASTE_DELAY{30};

// Run on the blocking pool. Control is always released once it was pressed.
std::expected<void, std::string> send_paste_keystroke(App& app);
std::expected<void, std::string> send_copy_keystroke(App& app);

// Runs a keystroke body on the blocking pool and waits for it; the error of a task that ended
// abnormally is prefixed with `join_prefix`.
std::expected<void, std::string> run_keystroke_task(App& app,
                                                    std::function<std::expected<void, std::string>(App&)> body,
                                                    const std::string& join_prefix);

}  // namespace murvo
