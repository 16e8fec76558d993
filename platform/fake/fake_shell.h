/*
 * Keeps windows, events and UI jobs in memory so that a test can drive the application without a
 * desktop. The application creates windows and emits events through FakeShell, while the test
 * fires window events, ends pages and reads the recorded lists. The shell and each window have
 * their own non-recursive mutex, so window handlers, taps, page handlers and queued jobs are
 * called with it released and may call back in. Jobs run inside post by default; with run_inline
 * off they wait for run_pending.
 */
#pragma once
// In-memory shell: windows by label with their calls recorded, events logged, UI jobs queued
// and run by run_pending() (or inline when run_inline is set).
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/shell.h"

namespace platform::fake {

class FakeWindow final : public Window {
 public:
  // The parameter hides the member and has already been moved from here, so visible has to be read
  // through this->.
  explicit FakeWindow(WindowOptions options) : options(std::move(options)) { visible = this->options.visible; }
  const std::string& label() const override { return options.label; }
  void on_event(std::function<bool(WindowEvent)> h) override {
    std::lock_guard lock(mutex);
    handler = std::move(h);
  }

  // Test side: the window system destroys the window (FakeShell::destroy_window).
  void destroy() { mark_destroyed(); }
  // Test side: the page shown ends (FakeShell::end_page); returns its number.
  std::uint64_t leave_page() { return end_page(); }
  // Test side: deliver an event as the window system would; returns "prevented".
  bool fire(WindowEvent event) {
    // The handler is copied under the lock and called after it is released, since a handler that
    // shows or closes this window would otherwise lock the same mutex twice.
    std::function<bool(WindowEvent)> h;
    {
      std::lock_guard lock(mutex);
      h = handler;
    }
    // Without a handler nothing can prevent the event, so the answer is false.
    return h ? h(event) : false;
  }
  std::vector<std::string> calls_snapshot() const {
    std::lock_guard lock(mutex);
    return calls;
  }

  WindowOptions options;
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  bool visible = true;
  bool minimized = false;
  bool closed = false;
  std::pair<std::int64_t, std::int64_t> position{0, 0};
  NativeHandle handle = 0;
  std::optional<std::string> fail_next;  // the next call fails with this text
  std::function<bool(WindowEvent)> handler;

 protected:
  // Runs the job in place on the calling thread; the shell's queue, run_inline and on_post play no
  // part.
  void on_ui(const std::function<void()>& job) const override { job(); }
  Outcome show_now() override { return record("show", [&] { visible = true; }); }
  Outcome hide_now() override { return record("hide", [&] { visible = false; }); }
  Outcome unminimize_now() override { return record("unminimize", [&] { minimized = false; }); }
  Outcome minimize_now() override { return record("minimize", [&] { minimized = true; }); }
  Outcome focus_now() override { return record("focus", [] {}); }
  Outcome move_now(std::int64_t x, std::int64_t y) override {
    return record("move", [&] { position = {x, y}; });
  }
  bool visible_now() const override {
    std::lock_guard lock(mutex);
    return visible;
  }
  Result<NativeHandle> handle_now() const override {
    std::lock_guard lock(mutex);
    // Zero stands for no handle. FakeShell assigns a nonzero one on creation, so this fails for a
    // window built directly or one whose handle a test cleared.
    if (handle == 0) return fail("no native handle");
    return handle;
  }
  Outcome close_now() override { return record("close", [&] { closed = true; }); }

 private:
  // The call is logged before the failure check, so failed calls show up in calls too. A set
  // fail_next is used up by one call, which skips apply and leaves the state alone: with it set on
  // a visible window, hide fails and visible stays true, and a second hide succeeds and makes it
  // false. apply runs under the mutex, so it must not lock it again.
  template <class F>
  Outcome record(const char* name, F&& apply) {
    std::lock_guard lock(mutex);
    calls.emplace_back(name);
    if (fail_next) {
      std::string e = *fail_next;
      fail_next.reset();
      return fail(e);
    }
    apply();
    return {};
  }
};

struct EmittedEvent {
  std::string target;  // empty: every window
  std::string event;
  nlohmann::ordered_json payload;
  std::optional<std::uint64_t> page;  // emit_to_page: only that page load of `target`
};

class FakeShell final : public Shell {
 public:
  Outcome init(ShellConfig c) override {
    config = std::move(c);
    return init_error ? fail(*init_error) : Outcome{};
  }
  Result<int> run(std::function<void()> ready) override {
    if (run_error) return fail(*run_error);
    // Does not loop like a real event loop: ready runs, the queue is drained once and run returns.
    // Calling exit(3) in ready does not stop the queued jobs; they still run, and then 3 is
    // returned, or 0 if exit was never called.
    ready();
    run_pending();
    return exit_code.value_or(0);
  }
  void post(std::function<void()> job) override {
    // on_post wins over run_inline, and the queue comes last. An inline job finishes on the
    // caller's thread before post returns, and the lock is taken just for the queue, so a job may
    // post again.
    if (on_post) return on_post(std::move(job));
    if (run_inline) return job();
    std::lock_guard lock(mutex);
    jobs.push_back(std::move(job));
  }
  // Every thread counts as the UI thread unless `ui_thread` names one.
  bool on_ui_thread() const override { return !ui_thread || *ui_thread == std::this_thread::get_id(); }
  Result<Window*> create_window(const WindowOptions& options) override {
    std::lock_guard lock(mutex);
    if (create_error) return fail(*create_error);
    // Indexing adds an empty slot for a new label, so a filled slot means the label is in use.
    // destroy_window erases the entry, which frees the label for a new window.
    auto& slot = windows[options.label];
    if (slot) return fail("a window labelled " + options.label + " already exists");
    slot = std::make_unique<FakeWindow>(options);
    // Handles count up and are not reused: the first window gets 0x100001, the next 0x100002, even
    // if the first was destroyed in between.
    slot->handle = next_handle++;
    created.push_back(options);
    return slot.get();
  }
  Window* window(std::string_view label) override { return fake_window(label); }
  FakeWindow* fake_window(std::string_view label) {
    std::lock_guard lock(mutex);
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  std::optional<Monitor> primary_monitor() override { return monitor; }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // The taps are copied so they can run unlocked; a tap may emit or add another tap, and one
    // added meanwhile first hears the next event.
    std::vector<std::function<void(std::string_view, const nlohmann::ordered_json&)>> t;
    {
      std::lock_guard lock(mutex);
      events.push_back({"", std::string(event), payload});
      t = taps;
    }
    for (auto& tap : t) tap(event, payload);
  }
  // Unlike emit and emit_to_page, this logs the event without calling the taps.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(label), std::string(event), payload});
  }
  void emit_to_page(std::string_view label, std::uint64_t page, std::string_view event,
                    const nlohmann::ordered_json& payload) override {
    std::vector<std::function<void(std::string_view, const nlohmann::ordered_json&)>> t;
    {
      std::lock_guard lock(mutex);
      events.push_back({std::string(label), std::string(event), payload, page});
      t = taps;
    }
    // Taps get neither the label nor the page; those are found in events.
    for (auto& tap : t) tap(event, payload);
  }
  void on_page_ended(std::function<void(std::string_view, std::uint64_t)> handler) override {
    std::lock_guard lock(mutex);
    page_ended = std::move(handler);
  }
  void exit(int code) override {
    std::lock_guard lock(mutex);
    exit_code = code;
  }
  Outcome open_external(std::string_view url) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(url);
    return {};
  }
  void evaluate(std::string_view, std::string body, std::function<void(Result<nlohmann::ordered_json>)> done) override {
    {
      std::lock_guard lock(mutex);
      evaluated.push_back(body);
    }
    // Answers with a failure before evaluate returns, so the caller must be ready for done to run
    // inside the call.
    done(fail("no page in the fake shell"));
  }
  void add_emit_tap(std::function<void(std::string_view, const nlohmann::ordered_json&)> tap) override {
    std::lock_guard lock(mutex);
    taps.push_back(std::move(tap));
  }

  // Runs queued UI jobs (and those they queue) in order.
  void run_pending() {
    // Each job is popped under the lock and run outside it, so it can post more work, which this
    // same loop picks up. A job that always queues another would keep it from returning.
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex);
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
  // Destroys a window as the user closing it would.
  void destroy_window(std::string_view label) {
    std::unique_ptr<FakeWindow> gone;
    {
      std::lock_guard lock(mutex);
      auto it = windows.find(std::string(label));
      if (it == windows.end()) return;
      // Taken out of the map before any handler runs, so during the destroyed and page-ended calls
      // window(label) already gives null and the label can be created anew.
      gone = std::move(it->second);
      windows.erase(it);
    }
    gone->destroy();
    gone->fire(WindowEvent::destroyed);
    tell_page_ended(gone->label(), gone->leave_page());
    // The object is kept rather than freed, so pointers handed out by create_window can still be
    // used and its calls still read.
    graveyard.push_back(std::move(gone));
  }
  // The window's page ends (its process ended, or it reloaded or navigated): the application
  // hears of it and the next load, with the next number, is shown ("reload" among its calls), as
  // the real shell does.
  void end_page(std::string_view label) {
    FakeWindow* w = fake_window(label);
    if (w == nullptr) return;
    // The window's mutex is taken only after the handler returns, so the handler may use the
    // window, and whatever it calls there is logged ahead of "reload".
    tell_page_ended(w->label(), w->leave_page());
    std::lock_guard lock(w->mutex);
    w->calls.emplace_back("reload");
  }
  void tell_page_ended(const std::string& label, std::uint64_t page) {
    std::function<void(std::string_view, std::uint64_t)> handler;
    {
      std::lock_guard lock(mutex);
      handler = page_ended;
    }
    if (handler) handler(label, page);
  }
  std::vector<EmittedEvent> events_snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }

  ShellConfig config;
  std::mutex mutex;
  bool run_inline = true;
  std::deque<std::function<void()>> jobs;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<std::unique_ptr<FakeWindow>> graveyard;
  std::vector<WindowOptions> created;
  std::vector<EmittedEvent> events;
  std::vector<std::string> opened;
  std::vector<std::string> evaluated;
  std::vector<std::function<void(std::string_view, const nlohmann::ordered_json&)>> taps;
  std::function<void(std::string_view, std::uint64_t)> page_ended;
  std::optional<Monitor> monitor = Monitor{1920, 1080, 1.0};
  std::optional<int> exit_code;
  std::optional<std::string> init_error, run_error, create_error;
  NativeHandle next_handle = 0x100001;
  std::optional<std::thread::id> ui_thread;
  std::function<void(std::function<void()>)> on_post;  // when set, takes every posted job
};

}  // namespace platform::fake
