#pragma once
// What GTK and WebKitGTK need from us beyond their defaults, in one place; each quirk says why.
#include <webkit2/webkit2.h>

namespace platform::linux_backend {
// Before gtk_init: process-wide settings.
void apply_process_quirks();
// On every web view's settings, before the view is built.
void apply_web_view_quirks(WebKitSettings* settings);
}  // namespace platform::linux_backend
