// Placeholder until this subsystem lands; every body answers that it is not built yet.
#include "app/commands.h"
#include "app/hooks.h"

namespace murvo {
namespace {
std::unexpected<std::string> not_built() { return std::unexpected(std::string("not available in this build")); }
}  // namespace


CommandResult murvo_check_for_update(App&) { return not_built(); }
CommandResult murvo_install_update(App&) { return not_built(); }
void run_auto_update(App&) {}

}  // namespace murvo
