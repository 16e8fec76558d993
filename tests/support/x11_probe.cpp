/*
 * Inspects the X display over one connection held by XProbe: it finds windows by walking the tree,
 * reads their properties and the screen's pixels, and asks the window manager to close a window.
 * The two property helpers turn failed reads into empty optionals, since windows can vanish while
 * they are being examined.
 */
#include "support/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <ctime>
#include <functional>

namespace murvo::testing {
namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }

std::optional<std::string> text_property(Display* d, Window w, const char* name, const char* type) {
  Atom prop = XInternAtom(d, name, False);
  Atom want = XInternAtom(d, type, False);
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so at most 16384 bytes are read and a longer text is cut.
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, want, &actual, &format, &n, &after, &data) != Success || !data)
    return std::nullopt;
  std::string s(reinterpret_cast<char*>(data), n);
  XFree(data);
  return s;
}

std::optional<long> cardinal(Display* d, Window w, const char* name) {
  Atom prop = XInternAtom(d, name, False);
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // Data can be non-null even with no items, as when the property has another type, so that branch
  // still has to free it.
  if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &actual, &format, &n, &after, &data) != Success ||
      !data || n == 0) {
    if (data) XFree(data);
    return std::nullopt;
  }
  long v = *reinterpret_cast<long*>(data);
  XFree(data);
  return v;
}

// Xlib's default handler ends the process on an error, such as BadWindow for a window that closed
// during the walk. With this one the failing call just reports failure.
int ignore_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

XProbe::XProbe() {
  display_ = XOpenDisplay(nullptr);
  // The handler applies to the whole process, not only to this display.
  XSetErrorHandler(ignore_errors);
}
XProbe::~XProbe() {
  if (display_) XCloseDisplay(dpy(display_));
}

std::vector<XWindowInfo> XProbe::find(const std::string& title) {
  std::vector<XWindowInfo> out;
  if (!display_) return out;
  Display* d = dpy(display_);
  XSync(d, False);
  // Window managers often put a client inside a frame window, so looking at the root's children is
  // not enough. The root is depth 0, and windows down to depth 4 are checked.
  std::function<void(Window, int)> walk = [&](Window w, int depth) {
    auto name = text_property(d, w, "_NET_WM_NAME", "UTF8_STRING");
    if (!name) name = text_property(d, w, "WM_NAME", "STRING");
    if (name && *name == title) {
      XWindowInfo info;
      info.id = w;
      info.title = *name;
      XWindowAttributes attrs;
      if (XGetWindowAttributes(d, w, &attrs)) {
        info.mapped = attrs.map_state == IsViewable;
        info.width = attrs.width;
        info.height = attrs.height;
        Window child;
        // The attributes give a position relative to the parent, which may be a frame, so the
        // window's origin is translated to root coordinates.
        XTranslateCoordinates(d, w, attrs.root, 0, 0, &info.x, &info.y, &child);
      }
      XSizeHints hints;
      long supplied = 0;
      // Without the PMinSize flag the hint's fields carry no meaning, and the minimum stays 0.
      if (XGetWMNormalHints(d, w, &hints, &supplied) && (hints.flags & PMinSize)) {
        info.min_width = hints.min_width;
        info.min_height = hints.min_height;
      }
      info.pid = cardinal(d, w, "_NET_WM_PID");
      out.push_back(info);
    }
    if (depth > 3) return;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) walk(children[i], depth + 1);
      if (children) XFree(children);
    }
  };
  walk(DefaultRootWindow(d), 0);
  return out;
}

void XProbe::request_close(unsigned long window) {
  Display* d = dpy(display_);
  // The window manager ignores requests for a window it has not taken over yet (WM_STATE set);
  // on a loaded machine that moment can come well after the map.
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  // Checks up to 250 times, 20 ms apart, and sends the request even if WM_STATE never appears.
  for (int waited = 0; waited < 5000; waited += 20) {
    Atom type = None;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    bool managed = XGetWindowProperty(d, window, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after, &data) ==
                       Success &&
                   data != nullptr && n > 0;
    if (data) XFree(data);
    if (managed) break;
    struct timespec ts{0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = 2;  // source: pager/user
  // The message names the window but goes to the root with the substructure masks, which is how a
  // window manager receives such requests.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}

// Gives 0 when the window manager has not set the property.
unsigned long XProbe::active_window() {
  Display* d = dpy(display_);
  Atom prop = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 1, False, XA_WINDOW, &actual, &format, &n, &after, &data) !=
          Success ||
      !data || n == 0)
    return 0;
  unsigned long w = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return w;
}

bool XProbe::composited() {
  if (!display_) return false;
  Display* d = dpy(display_);
  // The selection's name ends in the screen number, so this asks about screen 0.
  return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
}

std::vector<std::uint32_t> XProbe::screen_pixels(int x, int y, int width, int height) {
  std::vector<std::uint32_t> out;
  if (!display_ || width <= 0 || height <= 0) return out;
  Display* d = dpy(display_);
  // A rectangle reaching outside the screen is an X error; the ignoring handler turns it into a
  // null image and so an empty result.
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // Pixel (col, row) lands at row * width + col: with width 4, column 1 of row 2 is element 9. The
  // mask drops bits above the lower 24.
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      out.push_back(static_cast<std::uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
  XDestroyImage(image);
  return out;
}

}  // namespace murvo::testing
