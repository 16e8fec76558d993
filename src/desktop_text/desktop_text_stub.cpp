// Placeholder until this subsystem lands; every body answers that it is not built yet.
#include "app/commands.h"
#include "app/hooks.h"

namespace murvo {
namespace {
// The returned std::unexpected converts to CommandResult, so one helper gives the commands below
// the same error text.
std::unexpected<std::string> not_built() { return std::unexpected(std::string("not available in this build")); }
}  // namespace


// The parameters stay unnamed because no body reads them; clipboard and hotkey slots are left as
// they were.
CommandResult paste_text(App&, const std::string&) { return not_built(); }
CommandResult selection_transform_snapshot_clipboard(App&) { return not_built(); }
CommandResult selection_transform_read_selection(App&) { return not_built(); }
CommandResult selection_transform_restore_clipboard(App&, const OptString&) { return not_built(); }
CommandResult register_global_hotkey(App&, ActiveHotkey&, const std::string&) { return not_built(); }
CommandResult unregister_global_hotkey(App&, ActiveHotkey&) { return not_built(); }
CommandResult register_selection_transform_hotkey(App&, ActiveHotkey&, const std::string&) { return not_built(); }
CommandResult unregister_selection_transform_hotkey(App&, ActiveHotkey&) { return not_built(); }
// With a void return there is no result to carry the error, so the press or release is dropped and
// no event is emitted.
void on_global_shortcut(App&, const std::shared_ptr<ActiveHotkey>&, const platform::Shortcut&, platform::ShortcutState) {}

}  // namespace murvo
