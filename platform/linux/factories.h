/*
 * Hands out the Linux backends as owning pointers to the platform interfaces, so callers need no
 * concrete class. The tray, clipboard and shortcut factories take a Shell reference, so the shell
 * has to be made before them.
 */
#pragma once
// One factory per need; each lives in its own file.
#include <memory>

#include "platform/platform.h"

namespace platform::linux_backend {
std::unique_ptr<Shell> make_gtk_shell();
std::unique_ptr<Tray> make_appindicator_tray(Shell& shell);
std::unique_ptr<Clipboard> make_gtk_clipboard(Shell& shell);
std::unique_ptr<KeySynth> make_xtest_keys();
std::unique_ptr<GlobalShortcuts> make_x11_shortcuts(Shell& shell);
std::unique_ptr<Foreground> make_x11_foreground();
std::unique_ptr<CredentialStore> make_secret_store();
std::unique_ptr<Autostart> make_xdg_autostart();
std::unique_ptr<Paths> make_xdg_paths();
std::unique_ptr<AudioHost> make_pulse_audio();
std::unique_ptr<ProxyResolver> make_gio_proxy_resolver();
std::unique_ptr<SingleInstance> make_gio_single_instance();
}  // namespace platform::linux_backend
