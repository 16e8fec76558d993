#pragma once
// X11 helpers shared by the X back ends: owned Xlib allocations, per-connection error trapping
// (never fatal, and never routed through the process-wide handler that GDK owns), atoms and
// window properties.
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

// What Xlib hands over to be freed, each freed exactly once however the scope is left.
struct XFreer {
  void operator()(void* p) const {
    if (p != nullptr) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreer>;  // XFree: properties, XQueryTree's children, text values
struct XDisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, XDisplayCloser>;
struct XModifierMapFreer {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
using ModifierMapPtr = std::unique_ptr<XModifierKeymap, XModifierMapFreer>;
struct XStringListFreer {
  void operator()(char** list) const { XFreeStringList(list); }
};
using StringListPtr = std::unique_ptr<char*, XStringListFreer>;

// Every X error on this connection is swallowed from now on (errors about foreign windows that
// vanish are routine); with_x_error_trap reports the ones raised by its own requests.
void trap_x_errors(Display* display);

template <class R>
struct Trapped {
  R call_result;
  int error_code = 0;  // first X error raised by the requests, 0 for none
};

void begin_x_error_trap(Display* display);
int end_x_error_trap(Display* display);  // syncs; the first error code since the begin

template <class F>
auto with_x_error_trap(Display* display, F&& fn) -> Trapped<decltype(fn())> {
  begin_x_error_trap(display);
  auto result = fn();
  int code = end_x_error_trap(display);
  return {result, code};
}

std::string x_error_text(Display* display, int code);

// ::Window properties, read with errors trapped; none when absent, of another type or on error.
std::optional<std::vector<unsigned long>> read_cardinals(Display* display, ::Window window, Atom property, Atom type);
std::optional<std::string> read_bytes(Display* display, ::Window window, Atom property, Atom type);
// WM_NAME-style text property converted to UTF-8.
std::optional<std::string> read_text_property(Display* display, ::Window window, Atom property);

}  // namespace platform::linux_backend
