/*
 * Plays a scripted backend: a test pushes replies, points its client at base_url() and afterwards
 * reads requests(). One thread accepts connections and starts a worker for each; the worker reads
 * a request, records it, takes the oldest reply from the queue and acts it out. One mutex guards
 * the replies, the recorded requests, the open descriptors and the stop flag, and the destructor
 * raises that flag and wakes blocked threads before it joins them. The file helpers are separate:
 * snapshot() maps relative paths to bytes and permissions, and files_containing() searches such a
 * map.
 */
#pragma once
// Shared by the hardening tests: a hostile backend on 127.0.0.1 (answers, garbage, stalls, drops),
// snapshots of a folder's files to prove a failure left them alone, and text search in a tree.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace murvo::hardening {

namespace fs = std::filesystem;

enum class Behaviour {
  answer,      // status + body
  garbage,     // bytes that are no HTTP at all, then close
  stall,       // read the request, never answer (until the server ends)
  stall_body,  // status and headers, then nothing of the announced body
  drop,        // close the connection without a byte
};

// Tests fill this by position, as in {Behaviour::answer, 200, body}, so the order of the fields
// matters.
struct HostileReply {
  Behaviour behaviour = Behaviour::answer;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct HostileRequest {
  std::string method, target, head, body;
};

// HTTP/1.1, one request per connection; reads the whole request body before it answers, so the
// client never sees a reset while it is still sending.
class HostileServer {
 public:
  HostileServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname below reads it back for
    // base_url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket() is caught here too, since bind refuses a descriptor of -1.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
      std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~HostileServer() {
    {
      // The flag and the shutdowns share one lock with finish(), so no descriptor here can have
      // been closed and its number reused. The shutdown wakes workers blocked in recv or send.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    accept_thread_.join();
    // No lock is held, because the workers need it in finish(). None is needed either: the accept
    // thread has ended, so the list can't grow.
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  void push(HostileReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  std::vector<HostileRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Taken after accept4 returns, because holding it through a blocking accept would stop
      // everyone else.
      std::lock_guard lock(mutex_);
      if (stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) continue;
      // Registered before its worker starts, so the destructor can always find and shut down a
      // connection being served.
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
      // gone into an error instead of a signal that ends the test process.
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    std::string data;
    char buf[8192];
    auto read_more = [&] {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
      return true;
    };
    std::size_t end;
    // The header may arrive in pieces. A client that leaves before its end is not recorded and
    // uses up no reply.
    while ((end = data.find("\r\n\r\n")) == std::string::npos)
      if (!read_more()) return finish(fd);
    HostileRequest req;
    req.head = data.substr(0, end);
    std::istringstream first(req.head);
    first >> req.method >> req.target;
    std::size_t length = 0;
    // Header names ignore case, so the search runs on a lowered copy and req.head keeps the
    // original. The 17 below is the length of the searched text, including its line break.
    std::string lower = req.head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::stoul(lower.substr(at + 17));
    if (lower.find("\r\nexpect: 100-continue") != std::string::npos) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    while (data.size() < end + 4 + length)
      if (!read_more()) break;
    req.body = data.substr(end + 4);
    HostileReply reply;
    {
      // Recording the request and taking its reply under one lock keeps the two in the same order
      // when connections overlap.
      std::lock_guard lock(mutex_);
      seen_.push_back(req);
      if (!replies_.empty()) {
        reply = std::move(replies_.front());
        replies_.pop_front();
      } else {
        reply.status = 404;
        reply.body = R"({"detail":"not scripted"})";
      }
    }
    auto head = [&](std::size_t announced) {
      return "HTTP/1.1 " + std::to_string(reply.status) + " Hostile\r\nContent-Type: " + reply.content_type +
             "\r\nContent-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n";
    };
    switch (reply.behaviour) {
      case Behaviour::answer:
        send_all(fd, head(reply.body.size()) + reply.body);
        break;
      case Behaviour::garbage:
        send_all(fd, "\x16\x03\x01\xff garbage, not HTTP\r\n\r\n");
        break;
      case Behaviour::drop:
        break;
      case Behaviour::stall:
      case Behaviour::stall_body: {
        // Announces 1000 bytes more than it sends: a 12-byte body is declared as 1012, so the
        // client keeps waiting for the rest.
        if (reply.behaviour == Behaviour::stall_body) send_all(fd, head(reply.body.size() + 1000) + reply.body);
        // Leaving this block releases the lock, which finish() then takes again.
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stopping_; });
        break;
      }
    }
    finish(fd);
  }

  void finish(int fd) {
    std::lock_guard lock(mutex_);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::erase(open_, fd);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::deque<HostileReply> replies_;
  std::vector<HostileRequest> seen_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Every regular file under a folder with its bytes and mode: taken before and after a fault.
using Snapshot = std::map<std::string, std::pair<std::string, fs::perms>>;

inline Snapshot snapshot(const fs::path& root) {
  Snapshot files;
  std::error_code ec;
  // A missing folder gives an empty snapshot, so a fault that creates files there still shows as a
  // difference.
  if (!fs::exists(root, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec))
      files[fs::relative(it->path(), root).string()] = {read_file(it->path()), it->status(ec).permissions()};
  }
  return files;
}

// Names of the files (relative to root) whose bytes contain the needle; `skip` folders are left out.
inline std::vector<std::string> files_containing(const fs::path& root, std::string_view needle,
                                                 const std::vector<std::string>& skip = {}) {
  std::vector<std::string> hits;
  for (const auto& [name, entry] : snapshot(root)) {
    bool skipped = false;
    // A plain prefix match on the relative path: "log" also skips "logs/a".
    for (const auto& s : skip) skipped |= name.starts_with(s);
    if (!skipped && entry.first.find(needle) != std::string::npos) hits.push_back(name);
  }
  return hits;
}

}  // namespace murvo::hardening
