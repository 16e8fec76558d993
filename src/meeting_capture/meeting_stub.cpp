// Placeholder until this subsystem lands; every body answers that it is not built yet.
#include "app/commands.h"
#include "app/hooks.h"

namespace murvo {
namespace {
std::unexpected<std::string> not_built() { return std::unexpected(std::string("not available in this build")); }
}  // namespace


CommandResult list_meetings(App&) { return not_built(); }
CommandResult start_meeting_capture(App&) { return not_built(); }
CommandResult stop_meeting_capture(App&) { return not_built(); }
CommandResult meeting_capture_status(App&) { return not_built(); }

}  // namespace murvo
