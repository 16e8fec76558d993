/*
 * Answers each question over a display connection opened and closed within the call.
 */
#include "support/wm_state.h"

#include <X11/Xlib.h>

namespace murvo::testing {

long wm_state(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  // Distinct from 0: -1 means the display could not be opened.
  if (d == nullptr) return -1;
  Atom property = XInternAtom(d, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long state = 0;
  if (XGetWindowProperty(d, window, property, 0, 2, False, property, &type, &format, &n, &after, &data) == Success &&
      data != nullptr) {
    // Xlib returns format-32 items as an array of long, even where long has 64 bits.
    if (n >= 1 && format == 32) state = reinterpret_cast<long*>(data)[0];
    XFree(data);
  }
  XCloseDisplay(d);
  return state;
}

int screen_width() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 0;
  int w = DisplayWidth(d, DefaultScreen(d));
  XCloseDisplay(d);
  return w;
}

}  // namespace murvo::testing
