// Placeholder until this subsystem lands; every body answers that it is not built yet.
#include "app/commands.h"
#include "app/hooks.h"

namespace murvo {
namespace {
std::unexpected<std::string> not_built() { return std::unexpected(std::string("not available in this build")); }
}  // namespace


std::expected<void, std::string> setup_tray(App&) { return {}; }
void show_main_window(App& app) {
  if (platform::Window* main = app.shell().window("main")) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->focus();
  }
}
CommandResult murvo_set_tray_tooltip(App&, const std::string&) { return not_built(); }
CommandResult murvo_set_tray_recording(App&, TrayBlinkState&, std::shared_ptr<TrayBlinkState>, bool) { return not_built(); }

}  // namespace murvo
