// The foreground window through EWMH (_NET_ACTIVE_WINDOW), or the X input focus where no window
// manager runs. A watcher thread follows _NET_ACTIVE_WINDOW by PropertyNotify, so a caller that
// learns of a focus change before the window manager has published it can wait for it, and the
// application hears of every change (it remembers where the user was).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "linux/factories.h"
#include "linux/process_image.h"
#include "linux/x11_support.h"

namespace platform::linux_backend {
namespace {

using namespace std::chrono_literals;

constexpr auto kPublishWait = 100ms;   // for the window manager to publish a focus change
constexpr auto kActivateWait = 250ms;  // for the window manager to carry out an activation

struct Atoms {
  Atom active, supporting, wm_name, utf8, pid, wm_state;
  void load(Display* d) {
    active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    supporting = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
    pid = XInternAtom(d, "_NET_WM_PID", False);
    wm_state = XInternAtom(d, "WM_STATE", False);
  }
};

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

class X11Foreground final : public Foreground {
 public:
  X11Foreground() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    trap_x_errors(display_.get());
    atoms_.load(display_.get());
    root_ = DefaultRootWindow(display_.get());
    host_ = host_name();
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher_ = std::thread([this] { watch(); });
  }
  ~X11Foreground() override {
    stop_ = true;
    if (wake_ >= 0) {
      std::uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
    }
    if (watcher_.joinable()) watcher_.join();
    if (wake_ >= 0) close(wake_);
  }

  std::optional<NativeHandle> foreground_window() override {
    if (display_ == nullptr) return std::nullopt;
    std::uint64_t seen = published();
    std::unique_lock lock(mutex_);
    auto focused = focus_client();
    if (!wm_running()) return focused ? std::optional(focused->window) : std::nullopt;
    // The input focus moves before the window manager publishes the change, so a managed
    // client holding it is the answer (this is what a focus-out handler sees first).
    if (focused && focused->managed) return focused->window;
    auto active = active_window();
    if (!active) return std::nullopt;
    lock.unlock();
    // Focus is in transit (on the window manager's own window, or nowhere): wait briefly for
    // the window manager to publish where it goes.
    std::unique_lock watch_lock(watch_mutex_);
    if (watch_cv_.wait_for(watch_lock, kPublishWait, [&] { return published_ != seen; }))
      return last_active_ != 0 ? std::optional(last_active_) : std::nullopt;
    return active;
  }

  bool is_window(NativeHandle window) override {
    if (display_ == nullptr || window == 0) return false;
    std::lock_guard lock(mutex_);
    XWindowAttributes attrs;
    auto r = with_x_error_trap(display_.get(), [&] { return XGetWindowAttributes(display_.get(), window, &attrs); });
    return r.call_result != 0 && r.error_code == 0;
  }

  bool set_foreground(NativeHandle window) override {
    if (display_ == nullptr || window == 0) return false;
    std::unique_lock lock(mutex_);
    if (!wm_running()) {
      auto r = with_x_error_trap(display_.get(), [&] {
        XRaiseWindow(display_.get(), window);
        return XSetInputFocus(display_.get(), window, RevertToPointerRoot, CurrentTime);
      });
      return r.error_code == 0;
    }
    std::uint64_t seen = published();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atoms_.active;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    auto r = with_x_error_trap(display_.get(), [&] {
      return XSendEvent(display_.get(), root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    });
    if (r.call_result == 0 || r.error_code != 0) return false;
    if (active_window() == window) return true;
    lock.unlock();
    // Activated once the window manager publishes it.
    auto deadline = std::chrono::steady_clock::now() + kActivateWait;
    std::unique_lock watch_lock(watch_mutex_);
    while (true) {
      if (published_ != seen && last_active_ == window) return true;
      if (watch_cv_.wait_until(watch_lock, deadline) == std::cv_status::timeout)
        return published_ != seen && last_active_ == window;
    }
  }

  std::optional<std::string> window_title(NativeHandle window) override {
    if (display_ == nullptr || window == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (auto name = read_bytes(display_.get(), window, atoms_.wm_name, atoms_.utf8); name && !name->empty())
      return name;
    auto legacy = read_text_property(display_.get(), window, XA_WM_NAME);
    if (legacy && !legacy->empty()) return legacy;
    return std::nullopt;
  }

  std::optional<std::string> window_process_path(NativeHandle window) override {
    if (display_ == nullptr || window == 0) return std::nullopt;
    std::unique_lock lock(mutex_);
    // A pid only means something on the machine that runs the client.
    auto machine = read_text_property(display_.get(), window, XA_WM_CLIENT_MACHINE);
    if (!machine || host_.empty() || *machine != host_) return std::nullopt;
    auto pid = read_cardinals(display_.get(), window, atoms_.pid, XA_CARDINAL);
    lock.unlock();
    if (!pid || pid->empty() || (*pid)[0] == 0) return std::nullopt;
    return process_image("/proc/" + std::to_string((*pid)[0]));
  }

  void on_active_window_changed(std::function<void(NativeHandle)> handler) override {
    std::lock_guard lock(watch_mutex_);
    active_handler_ = std::move(handler);
  }

 private:
  std::uint64_t published() {
    std::lock_guard lock(watch_mutex_);
    return published_;
  }

  // A running EWMH window manager: _NET_SUPPORTING_WM_CHECK on the root names a live window
  // that names itself.
  bool wm_running() {
    auto check = read_cardinals(display_.get(), root_, atoms_.supporting, XA_WINDOW);
    if (!check || check->empty() || (*check)[0] == 0) return false;
    auto self = read_cardinals(display_.get(), (*check)[0], atoms_.supporting, XA_WINDOW);
    return self && !self->empty() && (*self)[0] == (*check)[0];
  }

  std::optional<NativeHandle> active_window() {
    auto v = read_cardinals(display_.get(), root_, atoms_.active, XA_WINDOW);
    if (!v || v->empty() || (*v)[0] == 0) return std::nullopt;
    return static_cast<NativeHandle>((*v)[0]);
  }

  bool has_wm_state(::Window w) { return read_bytes_any(w, atoms_.wm_state); }
  bool read_bytes_any(::Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    auto r = with_x_error_trap(display_.get(), [&] {
      return XGetWindowProperty(display_.get(), w, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                &after, &data);
    });
    XPtr<unsigned char> owned(data);
    return r.call_result == Success && r.error_code == 0 && type != None;
  }

  // The managed client window below a top-level (a frame holds it deeper), depth first.
  std::optional<::Window> find_client(::Window w, int depth) {
    if (has_wm_state(w)) return w;
    if (depth > 4) return std::nullopt;
    ::Window root_ret, parent;
    ::Window* children = nullptr;
    unsigned int count = 0;
    auto r = with_x_error_trap(display_.get(),
                               [&] { return XQueryTree(display_.get(), w, &root_ret, &parent, &children, &count); });
    XPtr<::Window> owned(children);
    std::optional<::Window> found;
    if (r.call_result != 0 && r.error_code == 0)
      for (unsigned int i = count; i-- > 0 && !found;) found = find_client(children[i], depth + 1);
    return found;
  }

  struct Focus {
    NativeHandle window;
    bool managed;  // a client window with WM_STATE
  };
  // The top-level client that holds the X input focus; else the root's child that contains it.
  std::optional<Focus> focus_client() {
    ::Window focus = None;
    int revert = 0;
    auto got = with_x_error_trap(display_.get(), [&] { return XGetInputFocus(display_.get(), &focus, &revert); });
    if (got.error_code != 0 || focus == None || focus == PointerRoot || focus == root_) return std::nullopt;
    ::Window w = focus;
    for (int i = 0; i < 64; ++i) {
      ::Window root_ret, parent;
      ::Window* children = nullptr;
      unsigned int count = 0;
      auto r = with_x_error_trap(display_.get(),
                                 [&] { return XQueryTree(display_.get(), w, &root_ret, &parent, &children, &count); });
      XPtr<::Window> owned(children);
      if (r.call_result == 0 || r.error_code != 0) return std::nullopt;
      if (parent == root_ret || parent == None) break;
      w = parent;
    }
    if (auto client = find_client(w, 0)) return Focus{static_cast<NativeHandle>(*client), true};
    return Focus{static_cast<NativeHandle>(w), false};
  }

  void watch() {
    pthread_setname_np(pthread_self(), "x11-foreground");
    DisplayPtr connection(XOpenDisplay(nullptr));
    if (connection == nullptr) return;
    Display* d = connection.get();
    trap_x_errors(d);
    ::Window root = DefaultRootWindow(d);
    Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(d, root, PropertyChangeMask);
    XFlush(d);
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stop_) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != PropertyNotify || e.xproperty.atom != active) continue;
        auto v = read_cardinals(d, root, active, XA_WINDOW);
        NativeHandle now = v && !v->empty() ? static_cast<NativeHandle>((*v)[0]) : 0;
        std::function<void(NativeHandle)> handler;
        {
          std::lock_guard lock(watch_mutex_);
          bool changed = now != last_active_;
          last_active_ = now;
          ++published_;
          if (changed) handler = active_handler_;
        }
        watch_cv_.notify_all();
        if (handler) handler(now);
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    }
  }

  DisplayPtr display_;
  ::Window root_ = None;
  Atoms atoms_{};
  std::string host_;
  std::mutex mutex_;  // guards display_

  std::thread watcher_;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  std::uint64_t published_ = 0;  // bumped on every change of _NET_ACTIVE_WINDOW
  NativeHandle last_active_ = 0;
  std::function<void(NativeHandle)> active_handler_;
};

}  // namespace

std::unique_ptr<Foreground> make_x11_foreground() { return std::make_unique<X11Foreground>(); }

}  // namespace platform::linux_backend
