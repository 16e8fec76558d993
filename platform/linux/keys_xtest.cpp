// Keystrokes through XTest, each synthesiser on a Display connection of its own.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "linux/factories.h"
#include "linux/x11_support.h"

namespace platform::linux_backend {
namespace {

class XTestInput final : public KeyInput {
 public:
  explicit XTestInput(Display* display) : display_(display) { trap_x_errors(display_); }
  ~XTestInput() override {
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  Outcome press_control() override { return key(XK_Control_L, true); }
  Outcome release_control() override { return key(XK_Control_L, false); }
  Outcome click_char(char c) override {
    auto sym = static_cast<KeySym>(static_cast<unsigned char>(c));  // Latin-1 keysyms equal the code
    if (auto down = key(sym, true); !down) return down;
    return key(sym, false);
  }

 private:
  Outcome key(KeySym sym, bool down) {
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) return fail("no key produces " + keysym_name(sym) + " in the current keyboard layout");
    auto sent = with_x_error_trap(display_, [&] { return XTestFakeKeyEvent(display_, code, down, CurrentTime); });
    if (!sent.call_result) return fail("the X server refused the synthetic key event");
    if (sent.error_code != 0) return fail("X error " + x_error_text(display_, sent.error_code));
    return {};
  }
  static std::string keysym_name(KeySym sym) {
    const char* name = XKeysymToString(sym);
    return name != nullptr ? name : std::to_string(sym);
  }

  Display* display_;
};

class XTestKeys final : public KeySynth {
 public:
  Result<std::unique_ptr<KeyInput>> create() override {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail("cannot open the X display");
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(display);
      return fail("the X server has no XTest extension");
    }
    return std::unique_ptr<KeyInput>(std::make_unique<XTestInput>(display));
  }
};

}  // namespace

std::unique_ptr<KeySynth> make_xtest_keys() { return std::make_unique<XTestKeys>(); }

}  // namespace platform::linux_backend
