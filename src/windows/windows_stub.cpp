// Placeholder until this subsystem lands; every body answers that it is not built yet.
#include "app/commands.h"
#include "app/hooks.h"

namespace murvo {
namespace {
// The error type converts to the error side of CommandResult, so each command below can return it
// directly.
std::unexpected<std::string> not_built() { return std::unexpected(std::string("not available in this build")); }
}  // namespace


// Succeeds, unlike the commands below, so a caller that checks only for an error carries on
// without a window.
std::expected<void, std::string> ensure_recording_indicator_window(App&) { return {}; }
CommandResult murvo_show_preview_window(App&, PendingPreviewText&, const std::string&) { return not_built(); }
CommandResult murvo_hide_preview_window(App&) { return not_built(); }
// An error, not null: in windows.cpp null means that no text is stored.
CommandResult murvo_take_preview_text(App&, PendingPreviewText&) { return not_built(); }
CommandResult murvo_show_recording_indicator(App&, std::shared_ptr<IndicatorPhaseState>) { return not_built(); }
CommandResult murvo_set_recording_indicator_phase(App&, std::shared_ptr<IndicatorPhaseState>, const std::string&) { return not_built(); }
CommandResult murvo_hide_recording_indicator(App&, std::shared_ptr<IndicatorPhaseState>) { return not_built(); }

}  // namespace murvo
