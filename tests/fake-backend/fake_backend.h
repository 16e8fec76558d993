/*
 * Spawns a node server with its standard input and output on two pipes and exchanges one JSON
 * object a line with it. The first line the server prints carries its port, so the constructor
 * returns only once that is known. Each later operation sends a numbered request and reads lines
 * until the answer with that number arrives; scripting, log and reset calls are wrappers over
 * this. The request counter and the read buffer have no lock, so one thread at a time may use an
 * object.
 */
#pragma once
// Starts tests/fake-backend/server.mjs as a child process and talks to it over its standard input
// and output (header-only, so unit tests, integration tests and benchmarks can all use it).
//
//   murvo::testing::FakeBackend backend;            // 127.0.0.1, port chosen by the OS
//   backend.script({{{"status", 429}, {"json", {{"detail", "quota_exceeded"}}}}});
//   ... call the product with backend.url() ...
//   auto requests = backend.requests();
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace murvo::testing {

class FakeBackend {
 public:
  using J = nlohmann::json;

  explicit FakeBackend(std::string host = "127.0.0.1") : host_(std::move(host)) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the child, while the copies made on
    // descriptors 0 and 1 survive. A child holding the write end of its own input would never see
    // that input close.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("fake backend: pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = std::string(MURVO_SOURCE_DIR) + "/tests/fake-backend/server.mjs";
    std::vector<std::string> args{"node", script, "--host", host_};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the child's output end closed as well, a read returns 0 once the child is
    // gone instead of waiting for ever.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("fake backend: node did not start");
    }
    const J first = read_line();
    port_ = first.at("port").get<int>();
  }

  ~FakeBackend() {
    if (in_ >= 0) close(in_);  // the server ends when its input closes
    if (pid_ > 0) {
      // 200 tries 10 ms apart give the server about two seconds to end by itself; after that it is
      // killed, and the blocking wait reaps it.
      for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        usleep(10000);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }

  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  int port() const { return port_; }
  const std::string& host() const { return host_; }
  std::string url() const { return "http://" + host_ + ":" + std::to_string(port_); }

  // One control operation; returns its "ok" value, throws on its "err".
  J control(const std::string& op, J arg = J::object()) {
    arg["op"] = op;
    arg["id"] = ++next_id_;
    const std::string line = arg.dump() + "\n";
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = write(in_, line.data() + done, line.size() - done);
      if (n <= 0) throw std::runtime_error("fake backend: write failed");
      done += static_cast<std::size_t>(n);
    }
    for (;;) {
      J answer = read_line();
      // An answer to an earlier request, say 3 while 4 is awaited, is dropped. Ids start at 1, so
      // the default of -1 matches none.
      if (answer.value("id", -1) != next_id_) continue;
      if (answer.contains("err")) throw std::runtime_error("fake backend: " + answer["err"].get<std::string>());
      return answer["ok"];
    }
  }

  void script(const J& replies, const std::string& route = "POST /api/desktop/transcribe") {
    control("script", {{"route", route}, {"replies", replies}});
  }
  void set_default(const J& reply, const std::string& route) { control("default", {{"route", route}, {"reply", reply}}); }
  J log() { return control("log"); }
  J requests() { return log()["requests"]; }
  J connections() { return log()["connections"]; }
  void reset(bool drop_connections = false) { control("reset", {{"dropConnections", drop_connections}}); }

 private:
  J read_line(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // One read may bring several lines or part of one; what follows the first newline stays in
      // the buffer for the next call.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return J::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("fake backend: no answer");
      pollfd p{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the deadline check above ends the
      // wait.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("fake backend: ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::string host_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int port_ = 0;
  int next_id_ = 0;
  std::string buffer_;
};

}  // namespace murvo::testing
