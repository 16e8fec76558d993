/*
 * Assembles the Linux back ends into one Platform, which the caller then owns.
 */
#include "linux/factories.h"

namespace platform {
std::unique_ptr<Platform> make_linux_platform() {
  using namespace linux_backend;
  auto p = std::make_unique<Platform>();
  // The shell has to be made first: the tray, clipboard and shortcuts are each handed a reference
  // to it.
  p->shell = make_gtk_shell();
  p->tray = make_appindicator_tray(*p->shell);
  p->clipboard = make_gtk_clipboard(*p->shell);
  p->keys = make_xtest_keys();
  p->shortcuts = make_x11_shortcuts(*p->shell);
  p->foreground = make_x11_foreground();
  p->credentials = make_secret_store();
  p->autostart = make_xdg_autostart();
  p->paths = make_xdg_paths();
  p->audio = make_pulse_audio();
  p->proxies = make_gio_proxy_resolver();
  p->instance = make_gio_single_instance();
  return p;
}
}  // namespace platform
