#pragma once
// Pieces of the private desktop the desktop tests drive: the test X client (a text field that
// reports what it receives), XTest keystrokes sent by the test itself, and the secret service.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace murvo::testing {

// The page's dictation hotkey in a fresh Linux profile, as the application holds it, and the keys
// that press it. Every desktop test dictates with it, as a new user does.
inline const std::string kDefaultDictationHotkey = "CommandOrControl+Shift+Space";
inline const std::vector<std::string> kDefaultDictationKeys = {"Control_L", "Shift_L", "space"};

class XClientProcess {
 public:
  explicit XClientProcess(const std::string& title);
  ~XClientProcess();
  XClientProcess(const XClientProcess&) = delete;
  XClientProcess& operator=(const XClientProcess&) = delete;

  // One command line: verb, then an optional JSON string argument.
  void send(const std::string& verb, const std::optional<std::string>& arg = std::nullopt);
  // Waits for the next line starting with `verb` (lines seen earlier and not yet taken count);
  // returns the rest of the line (a JSON value, or empty).
  std::optional<std::string> wait_for(const std::string& verb, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Every line seen so far that starts with `verb`, taken or not.
  std::vector<std::string> seen(const std::string& verb);
  // Reads whatever arrives within the limit.
  void pump(std::chrono::milliseconds limit);
  int pid() const { return pid_; }
  std::uint64_t window() const { return window_; }
  std::string executable() const;

 private:
  int pid_ = -1, in_fd_ = -1, out_fd_ = -1;
  std::uint64_t window_ = 0;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::vector<bool> used_;
};

// XTest key input from the test process (own connection).
void xtest_keys(const std::vector<std::string>& keysyms, bool press);
// Whether an EWMH window manager runs on the display.
bool window_manager_running();

// Stores the session token where the application reads it, in the desktop's secret service, so
// it starts signed in; false when secret-tool failed.
bool store_session_token(const std::string& token);
// Removes it again, so the next test starts signed out.
void clear_session_token();

}  // namespace murvo::testing
