// Keystrokes through XTest, each synthesiser on a Display connection of its own.
//
// The chords go out as exactly Control and one key: the selection hotkey is still held when the
// copy is sent (Ctrl+Shift+J and the like), and Ctrl+Shift+C is another command in many programs
// (a browser's inspector). So pressing Control first lets go of every other modifier key that is
// down, and releasing Control presses back the ones this synthesiser let go of.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <vector>

#include "linux/factories.h"
#include "linux/x11_support.h"

namespace platform::linux_backend {
namespace {

using KeyMap = std::array<char, 32>;

bool is_down(const KeyMap& keys, KeyCode code) { return (keys[code / 8] >> (code % 8)) & 1; }

class XTestInput final : public KeyInput {
 public:
  explicit XTestInput(DisplayPtr display) : display_(std::move(display)) { trap_x_errors(display_.get()); }
  ~XTestInput() override {
    // A chord cut short still gives the user's held keys back.
    restore_held();
    XSync(display_.get(), False);
  }

  Outcome press_control() override {
    release_held();
    return key(XK_Control_L, true);
  }
  Outcome release_control() override {
    auto released = key(XK_Control_L, false);
    restore_held();
    return released;
  }
  Outcome click_char(char c) override {
    auto sym = static_cast<KeySym>(static_cast<unsigned char>(c));  // Latin-1 keysyms equal the code
    if (auto down = key(sym, true); !down) return down;
    return key(sym, false);
  }

 private:
  // Modifier keys that are down now. Lock keys are left alone: pressing one back would toggle it.
  std::vector<KeyCode> held_modifiers() {
    std::vector<KeyCode> held;
    ModifierMapPtr map(XGetModifierMapping(display_.get()));
    if (map == nullptr) return held;
    KeyMap keys{};
    XQueryKeymap(display_.get(), keys.data());
    for (int m = 0; m < 8; ++m) {
      if (m == LockMapIndex) continue;
      for (int k = 0; k < map->max_keypermod; ++k) {
        KeyCode code = map->modifiermap[m * map->max_keypermod + k];
        if (code == 0 || !is_down(keys, code) || std::ranges::find(held, code) != held.end()) continue;
        KeySym sym = XkbKeycodeToKeysym(display_.get(), code, 0, 0);
        if (sym == XK_Num_Lock || sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Scroll_Lock) continue;
        held.push_back(code);
      }
    }
    return held;
  }

  void release_held() {
    auto held = held_modifiers();
    if (held.empty()) return;
    for (KeyCode code : held) XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
    XSync(display_.get(), False);
    // Only what really went up is pressed back later: a key held on another device keeps its
    // state whatever we send for it.
    KeyMap after{};
    XQueryKeymap(display_.get(), after.data());
    for (KeyCode code : held)
      if (!is_down(after, code)) released_.push_back(code);
  }

  void restore_held() {
    if (released_.empty()) return;
    for (KeyCode code : released_) XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
    released_.clear();
    XSync(display_.get(), False);
  }

  Outcome key(KeySym sym, bool down) {
    KeyCode code = XKeysymToKeycode(display_.get(), sym);
    if (code == 0) return fail("no key produces " + keysym_name(sym) + " in the current keyboard layout");
    auto sent =
        with_x_error_trap(display_.get(), [&] { return XTestFakeKeyEvent(display_.get(), code, down, CurrentTime); });
    if (!sent.call_result) return fail("the X server refused the synthetic key event");
    if (sent.error_code != 0) return fail("X error " + x_error_text(display_.get(), sent.error_code));
    return {};
  }
  static std::string keysym_name(KeySym sym) {
    const char* name = XKeysymToString(sym);
    return name != nullptr ? name : std::to_string(sym);
  }

  DisplayPtr display_;
  std::vector<KeyCode> released_;  // modifier keys we let go of, to press back
};

class XTestKeys final : public KeySynth {
 public:
  Result<std::unique_ptr<KeyInput>> create() override {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (display == nullptr) return fail("cannot open the X display");
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
      return fail("the X server has no XTest extension");
    return std::unique_ptr<KeyInput>(std::make_unique<XTestInput>(std::move(display)));
  }
};

}  // namespace

std::unique_ptr<KeySynth> make_xtest_keys() { return std::make_unique<XTestKeys>(); }

}  // namespace platform::linux_backend
