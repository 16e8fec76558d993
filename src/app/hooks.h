#pragma once
// Steps of start-up that other subsystems provide.
#include <expected>
#include <memory>
#include <string>

#include "app/app.h"

namespace murvo {

std::expected<void, std::string> setup_tray(App& app);
std::expected<void, std::string> ensure_recording_indicator_window(App& app);
// Starts the automatic update task on the run time; returns at once.
void run_auto_update(App& app);
void on_global_shortcut(App& app, const std::shared_ptr<ActiveHotkey>& state, const platform::Shortcut& shortcut,
                        platform::ShortcutState shortcut_state);
// Shows, restores and focuses "main"; never fails.
void show_main_window(App& app);

}  // namespace murvo
