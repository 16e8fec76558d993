#pragma once
// Every OS service the application uses, as one bundle of interfaces.
#include <memory>

#include "platform/audio.h"
#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/credentials.h"
#include "platform/foreground.h"
#include "platform/global_shortcuts.h"
#include "platform/keyboard.h"
#include "platform/paths.h"
#include "platform/proxy.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/tray.h"

namespace platform {

struct Platform {
  std::unique_ptr<Shell> shell;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<KeySynth> keys;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::unique_ptr<Foreground> foreground;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<Autostart> autostart;
  std::unique_ptr<Paths> paths;
  std::unique_ptr<AudioHost> audio;
  std::unique_ptr<ProxyResolver> proxies;
  std::unique_ptr<SingleInstance> instance;  // none: every start runs
};

// The real back end (Linux: GTK, WebKitGTK, X11, libsecret, libpulse).
std::unique_ptr<Platform> make_linux_platform();

}  // namespace platform
