// Placeholder until this subsystem lands; every body answers that it is not built yet.
#include "app/commands.h"
#include "app/hooks.h"

namespace murvo {
namespace {
std::unexpected<std::string> not_built() { return std::unexpected(std::string("not available in this build")); }
}  // namespace


CommandResult get_desktop_integration_state(App&, ActiveHotkey&, const std::string&) { return not_built(); }
CommandResult murvo_secure_session_load(App&) { return not_built(); }
CommandResult murvo_secure_session_save(App&, const std::string&) { return not_built(); }
CommandResult murvo_secure_session_clear(App&) { return not_built(); }

}  // namespace murvo
