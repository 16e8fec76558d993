#pragma once
// Application shell: the UI-thread event loop, web-view windows by label, IPC, events, exit.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace platform {

// X11 window id on Linux; 0 is "no window".
using NativeHandle = std::uint64_t;

struct WindowOptions {
  std::string label;
  std::string url;  // page within our scheme, e.g. "index.html?view=preview"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;  // take the focus when shown
  bool transparent = false;
  // 0xRRGGBB under a transparent page where the screen cannot show through it (no compositor):
  // the window is then opaque in this colour rather than black.
  std::optional<std::uint32_t> backdrop;
  bool shadow = true;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
};

enum class WindowEvent { close_requested, focused, unfocused, destroyed };

struct Monitor {
  std::int64_t width = 0;   // physical pixels
  std::int64_t height = 0;  // physical pixels
  double scale = 1.0;
};

// A window of the shell. The contract every back end keeps lives here, once: each call runs on
// the UI thread, and once the window system has destroyed the window every call answers
// "window destroyed" (is_visible false; close() of a gone window is no error). Back ends supply
// the UI-thread hop and the steps themselves.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  Outcome show() { return while_alive([this] { return show_now(); }); }
  Outcome hide() { return while_alive([this] { return hide_now(); }); }
  Outcome unminimize() { return while_alive([this] { return unminimize_now(); }); }
  Outcome minimize() { return while_alive([this] { return minimize_now(); }); }
  Outcome focus() { return while_alive([this] { return focus_now(); }); }
  Outcome set_position_physical(std::int64_t x, std::int64_t y) {
    return while_alive([this, x, y] { return move_now(x, y); });
  }
  bool is_visible() const {
    bool visible = false;
    on_ui([&] { visible = alive() && visible_now(); });
    return visible;
  }
  Result<NativeHandle> native_handle() const {
    Result<NativeHandle> handle = fail(kDestroyed);
    on_ui([&] {
      if (alive()) handle = handle_now();
    });
    return handle;
  }
  Outcome close() {
    Outcome out;
    on_ui([&] {
      if (alive()) out = close_now();
    });
    return out;
  }
  // Return true from the handler to prevent the default action (close requested only).
  virtual void on_event(std::function<bool(WindowEvent)> handler) = 0;

  bool alive() const { return alive_.load(); }
  // The number of the page load the window shows, from 1. Each new document in the window (a
  // reload, a navigation, the load after its process ended) takes the next number; a move within
  // the page (its hash, its history) keeps it. Any thread.
  std::uint64_t page() const { return page_.load(); }

 protected:
  static constexpr const char* kDestroyed = "window destroyed";
  // Runs the job on the UI thread and returns once it has run.
  virtual void on_ui(const std::function<void()>& job) const = 0;
  // The window system destroyed the window (on the UI thread).
  void mark_destroyed() { alive_.store(false); }
  // The page shown has ended: the next document takes the next number. Returns the ended one.
  std::uint64_t end_page() { return page_.fetch_add(1); }

  // The steps, called on the UI thread while the window lives.
  virtual Outcome show_now() = 0;
  virtual Outcome hide_now() = 0;
  virtual Outcome unminimize_now() = 0;
  virtual Outcome minimize_now() = 0;
  virtual Outcome focus_now() = 0;
  virtual Outcome move_now(std::int64_t x, std::int64_t y) = 0;
  virtual bool visible_now() const = 0;
  virtual Result<NativeHandle> handle_now() const = 0;
  virtual Outcome close_now() = 0;

 private:
  Outcome while_alive(const std::function<Outcome()>& step) {
    Outcome out = fail(kDestroyed);
    on_ui([&] {
      if (alive()) out = step();
    });
    return out;
  }
  std::atomic<bool> alive_{true};
  std::atomic<std::uint64_t> page_{1};
};

// One call from a page.
struct InvokeRequest {
  std::string window;  // label of the calling window
  std::string cmd;
  nlohmann::ordered_json args;  // always an object
  std::uint64_t page = 0;       // the window's page load the call came from (Window::page)
};

// Answers a call exactly once, from any thread; later calls are ignored.
using Responder = std::function<void(Result<nlohmann::ordered_json>)>;

struct AssetResponse {
  std::string bytes;
  std::string mime;
  std::optional<std::string> csp;  // Content-Security-Policy header
};

struct ShellConfig {
  std::string scheme = "murvo";  // pages are served from murvo://localhost/
  std::string identifier;        // data folder name
  std::string data_dir;          // web view storage lives under it
  std::vector<std::uint8_t> icon_rgba;  // 32 x 32 window icon
  std::function<std::optional<AssetResponse>(std::string_view path)> assets;
  std::function<void(InvokeRequest, Responder)> invoke;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual Outcome init(ShellConfig config) = 0;
  // Runs the event loop; calls ready() once it runs. Returns the exit code.
  virtual Result<int> run(std::function<void()> ready) = 0;
  virtual void post(std::function<void()> job) = 0;  // run on the UI thread
  virtual bool on_ui_thread() const = 0;
  virtual Result<Window*> create_window(const WindowOptions& options) = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // To one page load of one window only: nothing when, at delivery, the window shows another
  // page (or is gone). The emit taps see it as any event.
  virtual void emit_to_page(std::string_view label, std::uint64_t page, std::string_view event,
                            const nlohmann::ordered_json& payload) = 0;
  // Told on the UI thread whenever a window's page ends: its process ended (a crash, the memory
  // limit, a kill) or a new document replaced it. The window stays and shows the next load,
  // which starts afresh. One handler; a later one replaces it.
  virtual void on_page_ended(std::function<void(std::string_view label, std::uint64_t page)> handler) = 0;
  virtual void exit(int code) = 0;
  virtual Outcome open_external(std::string_view url) = 0;
  // Runs `body` as an async function in the window's page (our pages only) and hands back its
  // JSON-converted result. Used by the command harness to probe pages.
  virtual void evaluate(std::string_view label, std::string body,
                        std::function<void(Result<nlohmann::ordered_json>)> done) = 0;
  // Observers of every emitted event (the command harness prints them).
  virtual void add_emit_tap(std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> tap) = 0;
};

}  // namespace platform
