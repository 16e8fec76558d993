// System-wide shortcuts by passive key grabs on the root window, served by one X thread.
// A press ungrabs the keyboard at once (the grab that XGrabKey activates would otherwise take a
// synthesised Ctrl+C away from the focused application), so the release is found by watching
// the key state; auto-repeated presses are ignored, so a held key is one press and one release.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "linux/factories.h"
#include "linux/x11_support.h"

namespace platform::linux_backend {
namespace {

constexpr int kReleasePollMs = 8;

// Key numbers of the service's code list -> X keysyms.
KeySym keysym_for(std::uint8_t key) {
  if (key >= 5 && key <= 14) return XK_0 + (key - 5);
  if (key >= 19 && key <= 44) return XK_a + (key - 19);
  if (key >= 160 && key <= 171) return XK_F1 + (key - 160);
  switch (key) {
    case 82: return XK_Up;
    case 79: return XK_Down;
    case 80: return XK_Left;
    case 81: return XK_Right;
    case 62: return XK_space;
    case 57: return XK_Return;
    case 63: return XK_Tab;
    case 114: return XK_Escape;
    case 72: return XK_Delete;
    case 52: return XK_BackSpace;
    default: return NoSymbol;
  }
}

struct Grab {
  Shortcut shortcut;
  KeyCode code;       // 0 while no key of the current layout produces it
  unsigned int mask;  // X modifier mask without CapsLock/NumLock
};

struct Request {
  bool add;
  Shortcut shortcut;
  std::promise<Outcome> done;
};

class X11Shortcuts final : public GlobalShortcuts {
 public:
  explicit X11Shortcuts(Shell& shell) : shell_(shell) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    display_.reset(XOpenDisplay(nullptr));
    if (display_ == nullptr) return;
    trap_x_errors(display_.get());
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_.get(), True, &supported);
    root_ = DefaultRootWindow(display_.get());
    thread_ = std::thread([this] { loop(); });
  }

  ~X11Shortcuts() override {
    stop_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) close(wake_);
  }

  Outcome register_shortcut(const Shortcut& shortcut) override { return request(true, shortcut); }
  Outcome unregister_shortcut(const Shortcut& shortcut) override { return request(false, shortcut); }

  void set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::make_shared<std::function<void(const Shortcut&, ShortcutState)>>(std::move(handler));
  }

 private:
  Outcome request(bool add, const Shortcut& shortcut) {
    if (display_ == nullptr) return fail("cannot open the X display");
    std::future<Outcome> result;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return fail("global shortcuts stopped");
      requests_.push_back(Request{add, shortcut, {}});
      result = requests_.back().done.get_future();
    }
    wake();
    return result.get();  // the X thread never waits for the caller
  }

  void wake() {
    if (wake_ < 0) return;
    std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

  // --- X thread ----------------------------------------------------------------------------------

  struct Masks {
    unsigned int alt = Mod1Mask, super = Mod4Mask, num_lock = Mod2Mask;
  };

  Masks read_masks() {
    Masks masks;
    ModifierMapPtr map(XGetModifierMapping(display_.get()));
    if (map == nullptr) return masks;
    auto mask_of = [&](KeySym sym) -> unsigned int {
      KeyCode code = XKeysymToKeycode(display_.get(), sym);
      if (code == 0) return 0;
      for (int m = 0; m < 8; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
          if (map->modifiermap[m * map->max_keypermod + k] == code) return 1u << m;
      return 0;
    };
    if (auto m = mask_of(XK_Alt_L)) masks.alt = m;
    if (auto m = mask_of(XK_Super_L)) masks.super = m;
    if (auto m = mask_of(XK_Num_Lock)) masks.num_lock = m;
    return masks;
  }

  std::array<unsigned int, 4> variants() const {
    return {0u, LockMask, masks_.num_lock, LockMask | masks_.num_lock};
  }

  Outcome add(const Shortcut& shortcut) {
    for (const auto& g : grabs_)
      if (g.shortcut == shortcut) return fail("this combination is already registered");
    KeySym sym = keysym_for(shortcut.key);
    if (sym == NoSymbol) return fail("unsupported key number " + std::to_string(shortcut.key));
    KeyCode code = XKeysymToKeycode(display_.get(), sym);
    if (code == 0) return fail(std::string("no key produces ") + XKeysymToString(sym) + " on this keyboard");
    masks_ = read_masks();
    unsigned int mask = x_mask(shortcut);
    for (const auto& g : grabs_)
      if (g.code == code && g.mask == mask) return fail("this combination is already registered");

    auto grabbed = with_x_error_trap(display_.get(), [&] {
      for (unsigned int v : variants())
        XGrabKey(display_.get(), code, mask | v, root_, False, GrabModeAsync, GrabModeAsync);
      return 0;
    });
    if (grabbed.error_code != 0) {
      // Drops only our own grabs; another client's stay as they are.
      with_x_error_trap(display_.get(), [&] {
        for (unsigned int v : variants()) XUngrabKey(display_.get(), code, mask | v, root_);
        return 0;
      });
      if (grabbed.error_code == BadAccess) return fail("the combination is already taken by another application");
      return fail(x_error_text(display_.get(), grabbed.error_code));
    }
    grabs_.push_back(Grab{shortcut, code, mask});
    return {};
  }

  Outcome remove(const Shortcut& shortcut) {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (!(it->shortcut == shortcut)) continue;
      auto r = with_x_error_trap(display_.get(), [&] {
        if (it->code != 0)
          for (unsigned int v : variants()) XUngrabKey(display_.get(), it->code, it->mask | v, root_);
        return 0;
      });
      // A combination held down right now still reports its release, so a press is never
      // left without one.
      grabs_.erase(it);
      if (r.error_code != 0) return fail(x_error_text(display_.get(), r.error_code));
      return {};
    }
    return {};  // nothing registered: nothing to undo
  }

  // A layout or modifier remap moves keys and masks: every grab is taken off with the code and
  // mask it was made with and made again with the new ones, so the hotkey stays on its key and
  // never lingers on the old code. A combination that no key produces any more (or that another
  // program took meanwhile) stays registered without a grab until a later remap brings it back.
  void on_mapping_changed(XMappingEvent& event) {
    if (event.request == MappingPointer) return;
    XRefreshKeyboardMapping(&event);
    const auto old_variants = variants();
    with_x_error_trap(display_.get(), [&] {
      for (const auto& g : grabs_)
        if (g.code != 0)
          for (unsigned int v : old_variants) XUngrabKey(display_.get(), g.code, g.mask | v, root_);
      return 0;
    });
    masks_ = read_masks();
    for (auto& g : grabs_) {
      g.code = XKeysymToKeycode(display_.get(), keysym_for(g.shortcut.key));
      g.mask = x_mask(g.shortcut);
      if (g.code == 0) continue;
      auto grabbed = with_x_error_trap(display_.get(), [&] {
        for (unsigned int v : variants())
          XGrabKey(display_.get(), g.code, g.mask | v, root_, False, GrabModeAsync, GrabModeAsync);
        return 0;
      });
      if (grabbed.error_code != 0) {
        with_x_error_trap(display_.get(), [&] {
          for (unsigned int v : variants()) XUngrabKey(display_.get(), g.code, g.mask | v, root_);
          return 0;
        });
        g.code = 0;
      }
    }
  }

  unsigned int x_mask(const Shortcut& shortcut) const {
    unsigned int mask = 0;
    if (shortcut.modifiers & modifier::alt) mask |= masks_.alt;
    if (shortcut.modifiers & modifier::control) mask |= ControlMask;
    if (shortcut.modifiers & modifier::shift) mask |= ShiftMask;
    if (shortcut.modifiers & modifier::super) mask |= masks_.super;
    return mask;
  }

  void deliver(const Shortcut& shortcut, ShortcutState state) {
    std::shared_ptr<std::function<void(const Shortcut&, ShortcutState)>> handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (!handler) return;
    // Presses and releases both go through the UI queue, so a quick tap can never reach the
    // handler as a release before its press.
    shell_.post([handler, shortcut, state] { (*handler)(shortcut, state); });
  }

  void on_key_press(const XKeyEvent& key) {
    unsigned int relevant = ControlMask | ShiftMask | masks_.alt | masks_.super;
    unsigned int mask = key.state & relevant;
    for (const auto& g : grabs_) {
      if (g.code != key.keycode || g.mask != mask) continue;
      XUngrabKeyboard(display_.get(), key.time);
      XFlush(display_.get());
      if (held_.contains(g.code)) return;  // auto-repeat of a held key
      held_.emplace(g.code, g.shortcut);
      deliver(g.shortcut, ShortcutState::pressed);
      return;
    }
  }

  void check_releases() {
    if (held_.empty()) return;
    char keys[32] = {};
    XQueryKeymap(display_.get(), keys);
    for (auto it = held_.begin(); it != held_.end();) {
      bool down = (keys[it->first / 8] >> (it->first % 8)) & 1;
      if (down) {
        ++it;
        continue;
      }
      deliver(it->second, ShortcutState::released);
      it = held_.erase(it);
    }
  }

  void serve_requests() {
    std::deque<Request> pending;
    {
      std::lock_guard lock(mutex_);
      pending.swap(requests_);
    }
    for (auto& r : pending) r.done.set_value(r.add ? add(r.shortcut) : remove(r.shortcut));
  }

  void loop() {
    pthread_setname_np(pthread_self(), "x11-shortcuts");
    masks_ = read_masks();
    pollfd fds[2] = {{ConnectionNumber(display_.get()), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stop_) {
      std::uint64_t drained;
      while (read(wake_, &drained, sizeof drained) > 0) {
      }
      serve_requests();
      while (XPending(display_.get()) > 0) {
        XEvent e;
        XNextEvent(display_.get(), &e);
        if (e.type == KeyPress) on_key_press(e.xkey);
        else if (e.type == MappingNotify)
          on_mapping_changed(e.xmapping);
      }
      check_releases();
      int timeout = held_.empty() ? -1 : kReleasePollMs;
      if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    }
    for (const auto& g : grabs_)
      if (g.code != 0)
        for (unsigned int v : variants()) XUngrabKey(display_.get(), g.code, g.mask | v, root_);
    XSync(display_.get(), False);
    // Anyone still waiting gets an answer.
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& r : requests_) r.done.set_value(fail("global shortcuts stopped"));
    requests_.clear();
  }

  Shell& shell_;
  DisplayPtr display_;
  ::Window root_ = None;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  std::mutex mutex_;  // requests_ and handler_
  std::deque<Request> requests_;
  bool stopped_ = false;
  std::shared_ptr<std::function<void(const Shortcut&, ShortcutState)>> handler_;

  // X thread only
  Masks masks_;
  std::vector<Grab> grabs_;
  std::map<KeyCode, Shortcut> held_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_shortcuts(Shell& shell) { return std::make_unique<X11Shortcuts>(shell); }

}  // namespace platform::linux_backend
