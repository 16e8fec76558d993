/*
 * Runs a harness executable as a child process and talks to it over three pipes: calls go out as
 * JSON lines on its standard input, answers and events come back as JSON lines on its standard
 * output, and its standard error is gathered as text. Nothing is read in the background: pump()
 * does the reading, and the waits loop over a condition on the stored state, pumping between
 * checks. Answers are matched to calls by id. Events stay in one growing list, so an index from
 * event_count() marks the point after which a later wait should look.
 */
#include "support/harness_client.h"
#include "support/wait_scale.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/desktop_tools.h"

extern char** environ;

namespace murvo::testing {

std::string build_path(const std::string& name) { return std::string(MURVO_BINARY_DIR) + "/" + name; }

// Object.assign replaces top-level fields only: a stored {"a":1,"b":2} with settings {"b":3}
// becomes {"a":1,"b":3}. If no record appears within the polls, the script starts from an empty
// object. `then` is pasted in as it is, so it must be complete statements.
std::string seed_settings_script(const OJson& settings, const std::string& then, int polls) {
  return "const key = 'murvo.desktop.settings.v1';\n"
         "for (let i = 0; i < " +
         std::to_string(polls) +
         " && !localStorage.getItem(key); i++) await new Promise((r) => setTimeout(r, 50));\n"
         "const s = JSON.parse(localStorage.getItem(key) || '{}');\n"
         "localStorage.setItem(key, JSON.stringify(Object.assign(s, " +
         settings.dump() + ")));\n" + then + "return true;";
}

std::string private_home(const std::string& name) {
  // mkdtemp writes the chosen letters over the X's in place, so it needs a writable buffer that
  // ends in them.
  std::string tmpl = "/tmp/" + name + ".XXXXXX";
  return mkdtemp(tmpl.data());
}

std::map<std::string, std::string> private_home_env(const std::string& home) {
  return {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"}};
}

HarnessClient::HarnessClient(std::map<std::string, std::string> env, std::vector<std::string> args,
                             std::string executable) {
  if (executable.empty()) executable = build_path("murvo-harness");
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the new program; the dup2 copies on 0, 1 and
  // 2 lose the flag and survive. Without it the child would hold the write end of its own input
  // and never see end of file when close_and_wait() closes ours.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Set after the fork, so the child gets these on top of the inherited environment and the
    // test's own stays as it was.
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(executable.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(executable.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process; the parent then sees exit code 127.
    _exit(127);
  }
  // The parent drops the child's ends; while it held the write ends itself, the child's exit would
  // never show as a hang-up on the output pipe.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  // pump() reads until nothing is left, and a blocking read would hang there after the last byte.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  // A write to a harness that has quit then fails with an error instead of killing the whole test
  // process.
  signal(SIGPIPE, SIG_IGN);
}

HarnessClient::~HarnessClient() {
  // A known exit code means the child was already reaped and its pid may belong to another
  // process, so it must not be killed. After adopt_successor() pid_ is -1, and the successor only
  // loses its pipes here.
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  for (int fd : {in_fd_, out_fd_, err_fd_})
    if (fd >= 0) close(fd);
}

// Lines that are not JSON objects are skipped, so plain log output between messages does no harm.
// An answer with neither "ok" nor "err" is stored as failed with an empty error.
void HarnessClient::handle_line(const std::string& line) {
  OJson j;
  try {
    j = OJson::parse(line);
  } catch (...) {
    return;
  }
  if (!j.is_object()) return;
  if (j.contains("ready")) ready_ = true;
  if (j.contains("event")) {
    // This is the time of parsing, so events drained by one pump get nearly the same time even if
    // they were emitted apart.
    double at = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    events_.push_back({j["event"].get<std::string>(), j.value("payload", OJson(nullptr)), at});
  }
  if (j.contains("id") && j["id"].is_number_integer()) {
    HarnessAnswer a;
    if (j.contains("ok")) {
      a.ok = true;
      a.value = j["ok"];
    } else if (j.contains("err")) {
      a.error = j["err"].is_string() ? j["err"].get<std::string>() : j["err"].dump();
    }
    answers_[j["id"].get<int>()] = std::move(a);
  }
}

void HarnessClient::pump(std::chrono::milliseconds limit) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int n = poll(fds, 2, static_cast<int>(limit.count()));
  // With nothing to read, the child may still have exited: if another process holds the pipe's
  // write end, no hang-up arrives, so the exit is checked here too.
  if (n <= 0) {
    if (!exit_code_ && pid_ > 0) {
      int status = 0;
      // WNOHANG keeps this from blocking on a live child. Death by a signal becomes 128 plus its
      // number, as in a shell: signal 9 gives 137.
      if (waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return;
  }
  char buf[65536];
  for (;;) {
    ssize_t r = read(out_fd_, buf, sizeof buf);
    // Zero is end of file; a negative result normally means the pipe is empty for now.
    if (r <= 0) break;
    out_buffer_.append(buf, static_cast<std::size_t>(r));
  }
  for (;;) {
    ssize_t r = read(err_fd_, buf, sizeof buf);
    if (r <= 0) break;
    err_text_.append(buf, static_cast<std::size_t>(r));
  }
  std::size_t pos;
  // Only complete lines are handled; a half-read one stays in the buffer until a later pump brings
  // its newline.
  while ((pos = out_buffer_.find('\n')) != std::string::npos) {
    handle_line(out_buffer_.substr(0, pos));
    out_buffer_.erase(0, pos + 1);
  }
  // Checked after the lines are handled, so what the child wrote just before quitting is stored
  // before its exit can end a wait. If it cannot be reaped yet, a later pump tries again.
  if ((fds[0].revents & POLLHUP) && !exit_code_ && pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

template <class Pred>
static bool wait_until(Pred pred, std::chrono::milliseconds limit, const std::function<void(std::chrono::milliseconds)>& pump) {
  // The limit is scaled here, once for all waits; callers pass it unscaled.
  auto end = std::chrono::steady_clock::now() + scaled(limit);
  // The condition is tested before the clock, so a zero limit still gets one check and whatever
  // the last pump brought still counts.
  while (!pred()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Slices of at most 50 ms let the condition be tested again even when no output arrives. With
    // 12.7 ms left the pump gets 12.
    pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now), std::chrono::milliseconds(50)));
  }
  return true;
}

// Each check is a call with its own time limit, and this limit is looked at only between calls, so
// a single unanswered call can outlast it. A page still loading answers '' and about:blank fails
// the prefix, so both are asked again.
bool HarnessClient::wait_page_loaded(const std::string& window, std::chrono::milliseconds limit) {
  auto loaded = [&] {
    auto a =
        call("harness:eval", {{"script", "return document.readyState === 'complete' ? location.href : '';"}}, window);
    return a && a->ok && a->value.is_string() && a->value.get<std::string>().starts_with("murvo://localhost/");
  };
  return wait_until(loaded, limit, [&](auto ms) { pump(ms); });
}

std::optional<HarnessAnswer> HarnessClient::eval_loaded(const std::string& script, const std::string& window,
                                                        std::chrono::milliseconds limit) {
  // The result is not checked: if the page never loads, the script still runs and its answer shows
  // what went wrong.
  wait_page_loaded(window);
  return call("harness:eval", {{"script", script}}, window, limit);
}

bool HarnessClient::wait_ready(std::chrono::milliseconds limit) {
  // An exit also ends the wait, so a crash at start-up fails at once; the return value therefore
  // tests ready_ again.
  bool done = wait_until([&] { return ready_ || exit_code_.has_value(); }, limit, [&](auto ms) { pump(ms); });
  if (!done && pid_ > 0) {
    // a start-up that hangs: keep the threads' stacks for the failure message
    std::string cmd = "gdb -p " + std::to_string(pid_) + " -batch -ex 'thread apply all bt' 2>&1 | grep -E '^(Thread|#)' | head -150";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      err_text_ += "\n--- start-up did not finish; stacks:\n";
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) err_text_.append(buf, n);
      pclose(p);
    }
  }
  return done && ready_;
}

int HarnessClient::send(const std::string& cmd, const OJson& args, const std::string& window) {
  int id = next_id_++;
  OJson line{{"id", id}, {"cmd", cmd}, {"args", args}, {"window", window}};
  // dump() without indentation escapes line breaks inside strings, so a call always takes exactly
  // one line.
  std::string text = line.dump() + "\n";
  // A failed write is not reported here; the caller notices it as an answer that never comes.
  ssize_t ignored = write(in_fd_, text.data(), text.size());
  (void)ignored;
  return id;
}

std::optional<HarnessAnswer> HarnessClient::wait_answer(int id, std::chrono::milliseconds limit) {
  if (!wait_until([&] { return answers_.contains(id) || exit_code_.has_value(); }, limit, [&](auto ms) { pump(ms); }))
    return std::nullopt;
  // The wait may have ended by an exit, so the answer is looked up again. It stays in the map, and
  // a second wait for the same id returns it at once. A command that failed is still an answer,
  // with ok false; nullopt means none came.
  auto it = answers_.find(id);
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

std::optional<HarnessAnswer> HarnessClient::call(const std::string& cmd, const OJson& args, const std::string& window,
                                                 std::chrono::milliseconds limit) {
  return wait_answer(send(cmd, args, window), limit);
}

// The search starts at the first event ever read, so repeated calls return the same one; use
// wait_event_from() for a later occurrence.
std::optional<OJson> HarnessClient::wait_event(const std::string& name, std::chrono::milliseconds limit) {
  std::optional<OJson> found;
  auto seen = [&] {
    for (auto& e : events_)
      if (e.name == name) {
        found = e.payload;
        return true;
      }
    return exit_code_.has_value();
  };
  wait_until(seen, limit, [&](auto ms) { pump(ms); });
  return found;
}

std::size_t HarnessClient::event_count() {
  pump(std::chrono::milliseconds(0));
  return events_.size();
}

// Take `from` with event_count() before the action: at 5, events 0 to 4 are ignored and the first
// match from index 5 on is returned.
std::optional<HarnessEvent> HarnessClient::wait_event_from(std::size_t from, const std::string& name,
                                                           const OJson& payload, std::chrono::milliseconds limit) {
  std::optional<HarnessEvent> found;
  auto seen = [&] {
    for (std::size_t i = from; i < events_.size(); ++i)
      if (events_[i].name == name && (payload.is_null() || events_[i].payload == payload)) {
        found = events_[i];
        return true;
      }
    return exit_code_.has_value();
  };
  wait_until(seen, limit, [&](auto ms) { pump(ms); });
  return found;
}

bool HarnessClient::wait_event_count(const std::string& name, std::size_t count, std::chrono::milliseconds limit) {
  auto enough = [&] {
    std::size_t seen = 0;
    for (auto& e : events_) seen += e.name == name;
    return seen >= count;
  };
  wait_until([&] { return enough() || exit_code_.has_value(); }, limit, [&](auto ms) { pump(ms); });
  // Counted again because an exit ends the wait too, with or without enough events.
  return enough();
}

namespace {
// "cmd", or "plugin:event|listen <event>" for a subscription to one event
bool called(const OJson& call, const std::string& wanted) {
  std::string name = call.value("cmd", "");
  // A subscription matches both its bare command and the command with its event name.
  if (call.contains("event")) return wanted == name || wanted == name + " " + call.value("event", "");
  return wanted == name;
}
}  // namespace

bool HarnessClient::wait_page_calls(const std::vector<std::string>& cmds, std::size_t from,
                                    std::chrono::milliseconds limit) {
  // Order does not matter, and a command listed twice is satisfied by one call.
  auto all_seen = [&] {
    for (const auto& cmd : cmds) {
      bool seen = false;
      for (std::size_t i = from; i < events_.size() && !seen; ++i)
        seen = events_[i].name == "harness:page-call" && called(events_[i].payload, cmd);
      if (!seen) return false;
    }
    return true;
  };
  wait_until([&] { return all_seen() || exit_code_.has_value(); }, limit, [&](auto ms) { pump(ms); });
  return all_seen();
}

bool HarnessClient::restart_page_with_settings(const OJson& settings, const std::vector<std::string>& calls) {
  // The page writes its own record as it starts; ours goes over it, then the page starts again.
  // The limits only end a hang: a first page start on a busy two-core machine took over a minute.
  if (!wait_page_calls({"register_global_hotkey"}, 0, std::chrono::minutes(4)))
    return std::fprintf(stderr, "restart_page_with_settings: the first page never registered its hotkey\n"), false;
  // Taken before the reload, so the registration already seen from the first page does not pass
  // for the new page's.
  auto from = event_count();
  // The zero timeout lets the script return its answer before the reload takes the page away. 2400
  // polls of 50 ms are two minutes, which stays within the three-minute limit of the call.
  auto seeded = call("harness:eval",
                     {{"script", seed_settings_script(settings, "setTimeout(() => location.reload(), 0);\n", 2400)}},
                     "main", std::chrono::minutes(3));
  if (!seeded || !seeded->ok)
    return std::fprintf(stderr, "restart_page_with_settings: the settings were not written\n"), false;
  if (!wait_page_calls(calls, from, std::chrono::minutes(4)))
    return std::fprintf(stderr, "restart_page_with_settings: the new page did not make its start-up calls\n"), false;
  return true;
}

bool HarnessClient::wait_hotkey_slot(const std::string& slot, const std::string& accelerator, OJson* slots,
                                     std::chrono::milliseconds limit) {
  OJson held;
  auto holds = [&] {
    auto answer = call("harness:hotkeys");
    // A failed call leaves the previous answer in place, so the caller gets the last known slots.
    if (answer && answer->ok) held = answer->value;
    // an empty slot is null
    return held.is_object() && held.contains(slot) && held[slot] == accelerator;
  };
  bool done = wait_until([&] { return holds() || exit_code_.has_value(); }, limit, [&](auto ms) { pump(ms); }) &&
              !exit_code_.has_value();
  if (slots) *slots = held;
  return done;
}

bool HarnessClient::wait_page_hotkeys() {
  // the limit only ends a hang: a first page start on a busy two-core machine took over a minute
  if (!wait_page_calls({"register_global_hotkey", "unregister_selection_transform_hotkey"}, 0, std::chrono::minutes(4)))
    return std::fprintf(stderr, "wait_page_hotkeys: the page never set up its hotkeys\n"), false;
  OJson slots;
  // The page's call being seen does not prove that the slot was filled, so the slot itself is
  // checked.
  if (!wait_hotkey_slot("dictation", kDefaultDictationHotkey, &slots))
    return std::fprintf(stderr, "wait_page_hotkeys: the dictation slot holds %s\n", slots.dump().c_str()), false;
  return true;
}

std::vector<OJson> HarnessClient::events_named(const std::string& name) {
  pump(std::chrono::milliseconds(0));
  std::vector<OJson> out;
  for (auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

std::string HarnessClient::describe_events(std::size_t from) {
  pump(std::chrono::milliseconds(0));
  std::string out;
  for (std::size_t i = from; i < events_.size(); ++i) {
    std::string payload = events_[i].payload.dump();
    if (payload.size() > 200) payload = payload.substr(0, 200) + "...";
    char at[32];
    std::snprintf(at, sizeof at, "%.0f", events_[i].at_ms);
    out += std::string(at) + " " + events_[i].name + " " + payload + "\n";
  }
  return out;
}

std::optional<int> HarnessClient::wait_exit(std::chrono::milliseconds limit) {
  wait_until([&] { return exit_code_.has_value(); }, limit, [&](auto ms) { pump(ms); });
  return exit_code_;
}

std::optional<int> HarnessClient::close_and_wait(std::chrono::milliseconds limit) {
  if (in_fd_ >= 0) {
    // The reset keeps the destructor from closing the same number again, which could by then be
    // another open file.
    close(in_fd_);
    in_fd_ = -1;
  }
  return wait_exit(limit);
}

const std::string& HarnessClient::stderr_text() {
  pump(std::chrono::milliseconds(0));
  return err_text_;
}

}  // namespace murvo::testing
