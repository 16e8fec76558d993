#pragma once
// The preview window and the recording-indicator window: options, placement, auto-hide.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app.h"
#include "platform/shell.h"

namespace murvo {

inline constexpr std::string_view PREVIEW_LABEL = "preview";
inline constexpr std::string_view INDICATOR_LABEL = "recording-indicator";
inline constexpr std::chrono::milliseconds PROCESSING_AUTO_HIDE{90'000};
inline constexpr std::chrono::milliseconds DONE_AUTO_HIDE{720};

platform::WindowOptions preview_window_options();
platform::WindowOptions indicator_window_options();

// x of the indicator on a primary monitor `width` physical pixels wide at `scale`: the 96 x 64
// badge plus a 2-pixel margin from the right edge, each truncated, the result saturated to 32 bits.
std::int32_t indicator_x(std::int64_t width, double scale);

// "recording", "processing", "done" or "hidden", compared exactly; nullopt otherwise.
enum class IndicatorPhase { recording, processing, done, hidden };
std::optional<IndicatorPhase> parse_indicator_phase(std::string_view phase);

// Detached: hides the indicator after `delay` unless a later indicator command took over.
void auto_hide_recording_indicator(App& app, std::chrono::milliseconds delay,
                                   std::shared_ptr<IndicatorPhaseState> state, std::uint64_t generation);

}  // namespace murvo
