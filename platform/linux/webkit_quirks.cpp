#include "linux/webkit_quirks.h"

#include <cstdlib>

#include "linux/glib_ptr.h"

namespace platform::linux_backend {
namespace {

void disable_feature(WebKitSettings* settings, const char* identifier) {
  GPtr<WebKitFeatureList, webkit_feature_list_unref> list(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(list.get()); ++i) {
    WebKitFeature* f = webkit_feature_list_get(list.get(), i);
    if (g_strcmp0(webkit_feature_get_identifier(f), identifier) == 0) webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
}

}  // namespace

void apply_process_quirks() {
  // X11 grabs, XTest and _NET_ACTIVE_WINDOW need our windows on X (XWayland under Wayland);
  // a backend the user chose explicitly is kept.
  setenv("GDK_BACKEND", "x11", 0);
}

void apply_web_view_quirks(WebKitSettings* settings) {
  // Dictation starts from a hotkey while "main" is hidden or unfocused: the microphone must open
  // without the focus, and the page's timers must not be throttled while it is hidden.
  disable_feature(settings, "GetUserMediaRequiresFocus");
  disable_feature(settings, "HiddenPageDOMTimerThrottling");
}

}  // namespace platform::linux_backend
