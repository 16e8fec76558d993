/*
 * Records X errors per connection in a mutex-guarded map, filled by an Xlib error hook, and reads
 * window properties inside traps built on it. trap_x_errors has to come first on a connection:
 * without its hook an error never reaches the map and a trap reports 0. A trap then runs as begin,
 * requests, end. Traps on one connection do not nest, because begin resets the one record they
 * share.
 */
#include "linux/x11_support.h"

#include <map>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
// Internal header for the per-connection error hook; it defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform::linux_backend {
namespace {

struct TrapState {
  bool active = false;
  int error_code = 0;
};

std::mutex traps_mutex;
std::map<Display*, TrapState>& traps() {
  static std::map<Display*, TrapState> m;
  return m;
}

// Runs inside Xlib on the thread that reads the reply; returning 1 marks the error handled.
int on_error(Display* display, xError* error, XExtCodes*, int* ret_code) {
  std::lock_guard lock(traps_mutex);
  auto it = traps().find(display);
  // The first error wins: BadWindow (3) followed by BadAtom (5) leaves 3.
  if (it != traps().end() && it->second.active && it->second.error_code == 0) it->second.error_code = error->errorCode;
  *ret_code = 0;
  return 1;
}

// Dropping the record keeps a later connection at the same address from inheriting it.
int on_close(Display* display, XExtCodes*) {
  std::lock_guard lock(traps_mutex);
  traps().erase(display);
  return 0;
}

}  // namespace

void trap_x_errors(Display* display) {
  XExtCodes* codes = XAddExtension(display);
  if (codes == nullptr) return;
  {
    std::lock_guard lock(traps_mutex);
    traps()[display] = TrapState{};
  }
  XESetError(display, codes->extension, on_error);
  XESetCloseDisplay(display, codes->extension, on_close);
}

void begin_x_error_trap(Display* display) {
  XSync(display, False);  // errors of earlier requests are not this trap's
  std::lock_guard lock(traps_mutex);
  auto& state = traps()[display];
  state.active = true;
  state.error_code = 0;
}

int end_x_error_trap(Display* display) {
  // Waits until the server has handled the requests, so errors of those without a reply are
  // counted too. It must precede the lock: on_error can run inside it on this thread and takes the
  // same non-recursive mutex.
  XSync(display, False);
  std::lock_guard lock(traps_mutex);
  auto& state = traps()[display];
  state.active = false;
  return state.error_code;
}

std::string x_error_text(Display* display, int code) {
  char buf[256] = {};
  XGetErrorText(display, code, buf, sizeof buf);
  return std::string(buf) + " (X error " + std::to_string(code) + ")";
}

namespace {
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  XPtr<unsigned char> data;
};

bool fetch(Display* display, ::Window window, Atom property, Atom type, Property& out) {
  unsigned long after = 0;
  unsigned char* data = nullptr;
  auto r = with_x_error_trap(display, [&] {
    // The length is in 32-bit units, so at most 4 MiB is read.
    return XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &out.type, &out.format, &out.count,
                              &after, &data);
  });
  out.data.reset(data);
  return r.call_result == Success && r.error_code == 0 && out.type != None && out.data != nullptr;
}
}  // namespace

std::optional<std::vector<unsigned long>> read_cardinals(Display* display, ::Window window, Atom property, Atom type) {
  Property p;
  // On a type mismatch Xlib still succeeds and reports the actual type with no items, hence the
  // comparison here.
  if (!fetch(display, window, property, type, p) || p.format != 32 || p.type != type) return std::nullopt;
  auto* values = reinterpret_cast<unsigned long*>(p.data.get());  // format 32 is delivered as longs
  return std::vector<unsigned long>(values, values + p.count);
}

std::optional<std::string> read_bytes(Display* display, ::Window window, Atom property, Atom type) {
  Property p;
  if (!fetch(display, window, property, type, p) || p.format != 8 || p.type != type) return std::nullopt;
  // The explicit length keeps embedded zero bytes: "a\0b\0" yields four bytes.
  return std::string(reinterpret_cast<const char*>(p.data.get()), p.count);
}

std::optional<std::string> read_text_property(Display* display, ::Window window, Atom property) {
  XTextProperty text{};
  auto r = with_x_error_trap(display, [&] { return XGetTextProperty(display, window, &text, property); });
  XPtr<unsigned char> value(text.value);
  // Zero means failure here, unlike XGetWindowProperty, where Success is 0.
  if (r.call_result == 0 || r.error_code != 0 || value == nullptr) return std::nullopt;
  char** raw_list = nullptr;
  int count = 0;
  int converted = Xutf8TextPropertyToTextList(display, &text, &raw_list, &count);
  StringListPtr list(raw_list);
  // A positive result counts characters that could not be converted; the text is still usable.
  if (converted >= Success && count > 0 && list != nullptr) return std::string(list.get()[0]);
  if (text.encoding == XA_STRING || text.format == 8)
    return std::string(reinterpret_cast<const char*>(value.get()), text.nitems);
  return std::nullopt;
}

}  // namespace platform::linux_backend
