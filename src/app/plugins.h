#pragma once
#include "app/app.h"
#include "platform/shell.h"

namespace murvo {
// The shell's own commands the page uses ("plugin:event|...", "plugin:app|version",
// "plugin:resources|close", "plugin:autostart|..."); called after the grant check.
void run_plugin_command(App& app, const platform::InvokeRequest& request, const platform::Responder& respond);
}  // namespace murvo
