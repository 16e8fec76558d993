// Stopping a meeting while the audio server hangs: a sound server of the test's own is stopped
// (SIGSTOP) mid-meeting. The stop must come back (the app does not freeze), both WAV files are
// finalised with what arrived, and the capture's error reason says what went wrong.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/harness_client.h"

extern char** environ;

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// A sound server of the test's own, on a socket of its own, with a null sink and a microphone that
// hears it: PulseAudio where it is installed, else PipeWire with its pulse server (the private
// desktop runs on whichever the machine has). hang() stops the process that speaks the pulse
// protocol, the one Murvo talks to.
class PrivatePulse {
 public:
  explicit PrivatePulse(const std::string& dir) : runtime_(dir + "/runtime") {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    const bool pulseaudio = installed("pulseaudio");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (v.starts_with("PULSE_") || v.starts_with("DISPLAY=") || v.starts_with("XDG_RUNTIME_DIR=")) continue;
      // PulseAudio off the session bus: the desktop's own server holds the bus name a second one
      // would take. PipeWire's session manager does not run without the bus.
      if (pulseaudio && v.starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
      env.emplace_back(v);
    }
    env.push_back("PULSE_RUNTIME_PATH=" + runtime_ + "/pulse");
    env.push_back("PULSE_STATE_PATH=" + runtime_);
    env.push_back("XDG_RUNTIME_DIR=" + runtime_);
    if (pulseaudio) {
      socket_ = runtime_ + "/native";
      pulse_pid_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                          "--system=false", "-L", "module-native-protocol-unix socket=" + socket_, "-L",
                          "module-null-sink sink_name=hung_sink", "-L",
                          "module-remap-source source_name=hung_mic master=hung_sink.monitor", "-L",
                          "module-always-sink"},
                         env);
    } else if (installed("pipewire-pulse")) {
      socket_ = runtime_ + "/pulse/native";
      spawn({"pipewire"}, env);
      for (int i = 0; i < 200 && !std::filesystem::exists(runtime_ + "/pipewire-0"); ++i)
        std::this_thread::sleep_for(50ms);
      spawn({installed("wireplumber") ? "wireplumber" : "pipewire-media-session"}, env);
      pulse_pid_ = spawn({"pipewire-pulse"}, env);
      modules_ = true;
    }
  }
  ~PrivatePulse() {
    for (pid_t pid : pids_) {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string server() const { return "unix:" + socket_; }
  // Ready once pactl gets an answer with the defaults set.
  bool wait_ready() {
    const std::string p = "PULSE_SERVER=" + server() + " pactl ";
    for (int i = 0; i < 200; ++i) {
      if (std::system((p + "info >/dev/null 2>&1").c_str()) == 0) {
        if (modules_ &&
            std::system((p + "load-module module-null-sink sink_name=hung_sink >/dev/null && " + p +
                         "load-module module-remap-source source_name=hung_mic master=hung_sink.monitor >/dev/null")
                            .c_str()) != 0)
          return false;
        return std::system((p + "set-default-sink hung_sink && " + p + "set-default-source hung_mic").c_str()) == 0;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void hang() { kill(pulse_pid_, SIGSTOP); }
  void resume() { kill(pulse_pid_, SIGCONT); }
  int pid() const { return pulse_pid_; }

 private:
  pid_t spawn(std::vector<std::string> args, std::vector<std::string> env) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    pids_.insert(pids_.begin(), pid);  // ended in the reverse order of their start
    return pid;
  }

  std::string runtime_, socket_;
  pid_t pulse_pid_ = -1;
  bool modules_ = false;  // PipeWire's pulse server makes the sink and microphone on request
  std::vector<pid_t> pids_;
};

TEST(MeetingHungServer, StopComesBackWithTheFilesFinalisedAndTheReason) {
  char tmpl[] = "/tmp/murvo-hung-pulse.XXXXXX";
  std::string home = mkdtemp(tmpl);
  PrivatePulse pulse(home + "/pulse");
  ASSERT_GT(pulse.pid(), 0);
  ASSERT_TRUE(pulse.wait_ready());
  HarnessClient h(
      {{"PULSE_SERVER", pulse.server()}, {"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"}});
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  auto started = h.call("start_meeting_capture", OJson::object(), "main", 30s);
  ASSERT_TRUE(started && started->ok) << (started ? started->error : "no answer") << h.stderr_text();

  // something for both tracks to hold before the server hangs
  std::string tone = home + "/tone.wav";
  ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 -b 16 " + tone + " synth 0.5 sine 440 vol 0.3").c_str()), 0);
  ASSERT_EQ(std::system(("PULSE_SERVER=" + pulse.server() + " paplay --device=hung_sink " + tone).c_str()), 0);

  pulse.hang();
  auto stopped = h.call("stop_meeting_capture", OJson::object(), "main", 60s);
  ASSERT_TRUE(stopped) << "the stop never came back";
  ASSERT_TRUE(stopped->ok) << stopped->error;
  auto status = h.call("meeting_capture_status");
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->value["state"], "idle");
  EXPECT_EQ(status->value["errorReason"],
            "system capture failed: could not stop loopback stream: the audio server did not answer within 3 s")
      << status->value.dump();
  for (const char* key : {"micPath", "systemPath"}) {
    std::string bytes = slurp(stopped->value[key]);
    ASSERT_GT(bytes.size(), 44u) << key << ": what arrived is kept";
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44) << key << ": the data size is patched";
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8) << key << ": the RIFF size is patched";
  }
  pulse.resume();
  EXPECT_EQ(h.close_and_wait(), 0);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace murvo::testing
