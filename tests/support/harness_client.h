#pragma once
// Drives build/murvo-harness from a test: starts it (inside the current desktop), sends command
// calls, and reads answers and events with time limits.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace murvo::testing {

using OJson = nlohmann::ordered_json;

// One emitted event with the wall-clock time (ms) at which the client read it.
struct HarnessEvent {
  std::string name;
  OJson payload;
  double at_ms = 0;
};

struct HarnessAnswer {
  bool ok = false;
  OJson value;        // "ok" value
  std::string error;  // "err" text
};

class HarnessClient {
 public:
  // env: extra environment variables for the child (e.g. XDG_DATA_HOME).
  explicit HarnessClient(std::map<std::string, std::string> env = {}, std::vector<std::string> args = {},
                         std::string executable = "");
  ~HarnessClient();
  HarnessClient(const HarnessClient&) = delete;
  HarnessClient& operator=(const HarnessClient&) = delete;

  // Waits for {"ready":true}; false on exit or time-out.
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Sends one call; returns its id.
  int send(const std::string& cmd, const OJson& args = OJson::object(), const std::string& window = "main");
  // Sends and waits for the answer.
  std::optional<HarnessAnswer> call(const std::string& cmd, const OJson& args = OJson::object(),
                                    const std::string& window = "main",
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::optional<HarnessAnswer> wait_answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until the window shows our own page, fully loaded: before that it shows about:blank, and
  // a script run there answers for the wrong page.
  bool wait_page_loaded(const std::string& window = "main", std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Runs the script in the window's page once it has loaded (or the wait above gave up).
  std::optional<HarnessAnswer> eval_loaded(const std::string& script, const std::string& window = "main",
                                           std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits for an event by name (events seen earlier count too); returns its payload.
  std::optional<OJson> wait_event(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits until `count` events of that name have arrived in all (earlier ones count too).
  bool wait_event_count(const std::string& name, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::vector<OJson> events_named(const std::string& name);
  // The events at or after index `from`, one per line with its time and payload (cut at 200
  // characters): what a failing test prints to show how far the application got.
  std::string describe_events(std::size_t from);
  // Waits until the page has called each of these commands (its own start-up registrations, say;
  // "plugin:event|listen murvo:hotkey" for a subscription to one event); the harness has run a
  // call by the time a later call of ours reaches it.
  // Only calls at or after event index `from` count.
  bool wait_page_calls(const std::vector<std::string>& cmds, std::size_t from = 0,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Writes these fields over the main page's stored settings and reloads it; true once the new
  // page has made these calls (by default: registered its dictation hotkey again).
  bool restart_page_with_settings(const OJson& settings,
                                  const std::vector<std::string>& calls = {"register_global_hotkey"});
  // Waits until the application's hotkey slot ("dictation" or "selection") holds this
  // accelerator: a press is heard from then on. On failure, `slots` holds what they last held.
  bool wait_hotkey_slot(const std::string& slot, const std::string& accelerator, OJson* slots = nullptr,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits until the first page has made its start-up hotkey calls and the application holds the
  // default dictation hotkey: a test's own registrations after this are not undone by the page.
  bool wait_page_hotkeys();
  // Events read so far, in order; the index of the next one is their count.
  std::size_t event_count();
  // Waits for the first event at or after `from` with this name (and payload, unless null).
  std::optional<HarnessEvent> wait_event_from(std::size_t from, const std::string& name, const OJson& payload,
                                              std::chrono::milliseconds limit);
  // Closes standard input (the harness then quits with 0) and waits for the exit code.
  std::optional<int> close_and_wait(std::chrono::milliseconds limit = std::chrono::seconds(15));
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(15));
  int pid() const { return pid_; }
  // After a restart the successor process inherits our pipes: keep talking to it.
  void adopt_successor() {
    exit_code_.reset();
    pid_ = -1;
  }
  const std::string& stderr_text();

 private:
  void pump(std::chrono::milliseconds limit);  // reads whatever arrives within the limit
  void handle_line(const std::string& line);

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int next_id_ = 1;
  bool ready_ = false;
  std::optional<int> exit_code_;
  std::string out_buffer_;
  std::string err_text_;
  std::map<int, HarnessAnswer> answers_;
  std::vector<HarnessEvent> events_;
};

// Path of a file in the build tree (build/murvo-harness, build/murvo).
std::string build_path(const std::string& name);

// A page script that writes these fields over the main page's stored settings, then runs `then`
// (a reload, say). The page writes its own record as it starts: the script waits for it first,
// `polls` times 50 ms at the most, so that record does not replace ours.
std::string seed_settings_script(const OJson& settings, const std::string& then, int polls = 400);

// A fresh folder /tmp/<name>.XXXXXX for one test's application: its home, data and configuration.
std::string private_home(const std::string& name);
// The environment that hands that folder to the harness: HOME, with XDG_DATA_HOME and
// XDG_CONFIG_HOME below it, so nothing of the user's own profile is read or written.
std::map<std::string, std::string> private_home_env(const std::string& home);

}  // namespace murvo::testing
