/*
 * Builds the report on how far the desktop integration works. The tray and the credential store
 * are probed on each call, the hotkey entry compares the accelerator on record with the configured
 * one, and the two clipboard entries are fixed answers. A missing service shows up as an
 * unavailable entry, so the report itself does not fail.
 */
#include <optional>
#include <string>

#include "app/commands.h"
#include "common/ascii.h"
#include "session/session.h"
#include "session/unicode_text.h"

namespace murvo {
namespace {

// The Json has to own its text by the time this returns, because the failure paths pass a reason
// built as a temporary string.
Json component(bool available, std::string_view status, std::string_view reason) {
  Json c = Json::object();
  c["available"] = available;
  c["status"] = status;
  c["reason"] = reason;
  return c;
}

Json tray_status(App& app) {
  // A missing tray service is turned into the same error form as a failed probe, so one branch
  // below words both cases.
  auto shown = app.platform.tray ? app.platform.tray->available()
                                 : platform::Result<void>(std::unexpected(std::string("no tray service")));
  if (shown)
    return component(true, "active",
                     "System tray icon is registered; closing the window keeps Murvo running in the background.");
  return component(false, "unavailable",
                   "No system tray host shows the icon (" + shown.error() +
                       "); closing the window minimises Murvo instead of hiding it.");
}

Json token_storage_status(App& app) {
  // As with the tray, a null store and a store that does not answer end in the same entry, told
  // apart by the text in brackets.
  auto store = app.platform.credentials ? app.platform.credentials->available()
                                        : platform::Result<void>(std::unexpected(std::string("no credential store")));
  if (store)
    return component(true, "available",
                     "OS keychain integration is active (Windows Credential Manager, macOS Keychain, Secret Service "
                     "on Linux); the session is kept in it across restarts.");
  return component(false, "unavailable",
                   "No keychain answers (" + store.error() + "); the session cannot be kept across restarts.");
}

}  // namespace

bool same_accelerator(std::string_view stored, std::string_view configured) {
  // Compares spelling, not meaning: "ctrl+a" matches "Ctrl+A", while the same keys in another
  // order do not match.
  return ascii_iequals(stored, configured);
}

CommandResult get_desktop_integration_state(App& app, ActiveHotkey& state, const std::string& configured_hotkey) {
  std::string configured(trim_unicode_whitespace(configured_hotkey));
  // A blank setting means the default hotkey, and the report then shows that default as the
  // configured one.
  if (configured.empty()) configured = DEFAULT_DICTATION_HOTKEY;
  std::optional<std::string> stored;
  {
    // Only the copy is made under the lock; the service probes further down run without holding
    // it.
    std::lock_guard lock(state.mutex);
    stored = state.accelerator;
  }
  // With no accelerator on record this is false, whatever is configured.
  bool registered = stored && same_accelerator(*stored, configured);

  Json hotkey = Json::object();
  hotkey["available"] = true;
  hotkey["status"] = registered ? "registered" : "not_registered";
  hotkey["reason"] = registered
                         ? "Global hotkey is registered with the operating system through the global-shortcut plugin."
                         : "Global hotkey plugin is loaded; call register_global_hotkey to activate it.";
  hotkey["configuredHotkey"] = configured;
  hotkey["registered"] = registered;

  Json report = Json::object();
  report["globalHotkey"] = std::move(hotkey);
  report["tray"] = tray_status(app);
  report["directPaste"] = component(true, "available",
                                    "Direct paste is active through the input synthesiser: the text is staged on the "
                                    "clipboard and Ctrl/Cmd+V is sent to the focused application.");
  report["clipboardCopy"] =
      component(true, "available", "Clipboard copy is enabled through the clipboard-manager plugin.");
  report["secureTokenStorage"] = token_storage_status(app);
  return report;
}

}  // namespace murvo
