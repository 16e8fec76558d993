#pragma once
// The tray icon "murvo-main": its menu, its handlers, the tooltip and the blink while recording.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "platform/tray.h"

namespace murvo {

inline constexpr std::string_view TRAY_ID = "murvo-main";
inline constexpr std::chrono::milliseconds TRAY_BLINK_INTERVAL{600};

using TrayImage = std::array<std::uint8_t, 32 * 32 * 4>;
// The mark in its normal colours, and with brackets/outer bars and centre bar exchanged.
extern const TrayImage TRAY_ICON_IDLE_RGBA;
extern const TrayImage TRAY_ICON_RECORDING_RGBA;

void handle_tray_menu_event(App& app, std::string_view id);
void handle_tray_icon_event(App& app, platform::TrayIconEvent event);

// The tooltip for the last transcript: at most 80 Unicode scalar values of it, then "…".
std::string tray_tooltip_text(std::string_view text);

// Detached: toggles the image every 600 ms while `state` still holds `generation`.
void run_tray_blink(App& app, std::shared_ptr<TrayBlinkState> state, std::uint64_t generation);

}  // namespace murvo
