#pragma once
// Test fixtures of the updater: a scripted HTTP(S) server on 127.0.0.1, a minisign signer on
// libsodium, temporary folders and an application handle on the fake platform.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sodium.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "updates/minisign.h"

namespace murvo::updates_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "murvo-upd-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Gives up root's right to write anywhere for as long as it lives (the effective ids only; root
// takes them back at the end), so a folder without write permission is unwritable for this
// process too. Without root it does nothing: the permissions already apply.
class WithoutRoot {
 public:
  WithoutRoot() {
    if (::geteuid() == 0) dropped_ = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
  }
  ~WithoutRoot() {
    if (!dropped_) return;
    if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
  }
  WithoutRoot(const WithoutRoot&) = delete;
  WithoutRoot& operator=(const WithoutRoot&) = delete;
  bool in_effect() const { return ::geteuid() != 0; }

 private:
  bool dropped_ = false;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string base64_text(std::string_view s) { return base64_encode(bytes_of(s)); }

// A fake executable: the ELF magic, then a body of its own.
inline std::string elf_package(std::string_view body) {
  return std::string(
             "\x7f"
             "ELF",
             4) +
         std::string(body);
}

// One minisign key pair, made with libsodium; files in the format of the minisign tool.
class Signer {
 public:
  Signer() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_, sk_);
    randombytes_buf(key_id_, sizeof key_id_);
  }
  // The Base64 of the public-key file, as the configuration carries it.
  std::string public_key() const {
    std::vector<std::uint8_t> raw{'E', 'd'};
    raw.insert(raw.end(), key_id_, key_id_ + 8);
    raw.insert(raw.end(), pk_, pk_ + 32);
    return base64_text("untrusted comment: minisign public key\n" + base64_encode(raw) + "\n");
  }
  struct Options {
    bool prehashed = true;
    std::string algorithm;  // overrides "ED"/"Ed"
    std::string trusted_comment = "timestamp:1700000000\tfile:murvo";
    std::string signed_comment;  // when set, the global signature covers this instead
  };
  // The signature file's text.
  std::string signature_file(std::string_view data, const Options& o) const {
    std::uint8_t sig[64];
    if (o.prehashed) {
      std::uint8_t digest[64];
      crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, 64, sk_);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk_);
    }
    std::string alg = o.algorithm.empty() ? (o.prehashed ? "ED" : "Ed") : o.algorithm;
    std::vector<std::uint8_t> line(alg.begin(), alg.end());
    line.insert(line.end(), key_id_, key_id_ + 8);
    line.insert(line.end(), sig, sig + 64);
    const std::string& covered = o.signed_comment.empty() ? o.trusted_comment : o.signed_comment;
    std::vector<std::uint8_t> global_in(sig, sig + 64);
    global_in.insert(global_in.end(), covered.begin(), covered.end());
    std::uint8_t global[64];
    crypto_sign_detached(global, nullptr, global_in.data(), global_in.size(), sk_);
    return "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
           "\ntrusted comment: " + o.trusted_comment + "\n" + base64_encode(std::span<const std::uint8_t>(global, 64)) +
           "\n";
  }
  // The Base64 of that file, as the feed carries it.
  std::string sign(std::string_view data, const Options& o) const { return base64_text(signature_file(data, o)); }
  std::string sign(std::string_view data) const { return sign(data, Options{}); }

 private:
  unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
  std::uint8_t key_id_[8];
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool no_length = false;  // body ends with the connection
  bool stall = false;      // read the request and never answer
  std::string raw;         // sent as it is when set
};

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
    return {};
  }
};

// HTTP/1.1 on 127.0.0.1, one connection per request; TLS when a certificate chain is given.
class ScriptedServer {
 public:
  explicit ScriptedServer(const std::string& cert_chain = "", const std::string& key = "") {
    if (!cert_chain.empty()) {
      tls_ = SSL_CTX_new(TLS_server_method());
      if (SSL_CTX_use_certificate_chain_file(tls_, cert_chain.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(tls_, key.c_str(), SSL_FILETYPE_PEM) != 1)
        std::abort();
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
      std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stop_cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    accept_thread_.join();
    ::close(listen_fd_);
    for (auto& t : workers_) t.join();
    if (tls_) SSL_CTX_free(tls_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Answered every time (after the queued ones).
  void set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    fixed_[path] = std::move(reply);
  }
  // Answered once each, in order.
  void push(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    queued_[path].push_back(std::move(reply));
  }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  struct Conn {
    int fd;
    SSL* ssl = nullptr;
    ssize_t read(char* buf, std::size_t n) {
      if (ssl) return SSL_read(ssl, buf, static_cast<int>(n));
      return ::recv(fd, buf, n, 0);
    }
    bool write(std::string_view data) {
      while (!data.empty()) {
        ssize_t n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                        : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    }
  };

  void serve(int fd) {
    Conn conn{fd};
    if (tls_) {
      conn.ssl = SSL_new(tls_);
      SSL_set_fd(conn.ssl, fd);
      if (SSL_accept(conn.ssl) != 1) return finish(conn);
    }
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = conn.read(buf, sizeof buf);
      if (n <= 0) return finish(conn);
      head.append(buf, static_cast<std::size_t>(n));
    }
    SeenRequest req;
    std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    first >> req.method >> req.target;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(req);
      std::string path = req.target.substr(0, req.target.find('?'));
      auto q = queued_.find(path);
      if (q != queued_.end() && !q->second.empty()) {
        reply = std::move(q->second.front());
        q->second.pop_front();
      } else if (auto f = fixed_.find(path); f != fixed_.end()) {
        reply = f->second;
      } else {
        reply.status = 404;
        reply.body = "not scripted";
      }
    }
    if (reply.stall) {
      std::unique_lock lock(mutex_);
      stop_cv_.wait(lock, [this] { return stopping_; });
      lock.unlock();
      return finish(conn);
    }
    if (!reply.raw.empty()) {
      conn.write(reply.raw);
      return finish(conn);
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    bool has_length = false;
    for (const auto& [k, v] : reply.headers) {
      out += k + ": " + v + "\r\n";
      has_length |= strcasecmp(k.c_str(), "Content-Length") == 0;
    }
    if (!has_length && !reply.no_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    conn.write(out);
    finish(conn);
  }

  void finish(Conn& conn) {
    if (conn.ssl) {
      SSL_shutdown(conn.ssl);
      SSL_free(conn.ssl);
    }
    std::lock_guard lock(mutex_);
    ::shutdown(conn.fd, SHUT_RDWR);
    ::close(conn.fd);
    std::erase(open_fds_, conn.fd);
  }

  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::map<std::string, std::deque<Reply>> queued_;
  std::map<std::string, Reply> fixed_;
  std::vector<SeenRequest> seen_;
};

// The feed document of one version with a top-level package.
inline std::string feed_json(std::string_view version, std::string_view url, std::string_view signature) {
  return "{\"version\":\"" + std::string(version) +
         "\",\"notes\":\"fixes\",\"pub_date\":\"2025-03-01T10:00:00Z\","
         "\"url\":\"" +
         std::string(url) + "\",\"signature\":\"" + std::string(signature) + "\"}";
}

// Serves the feed of 9.0.0 at "/latest.json" and its package, signed by `key`, at "/pkg".
inline void serve_signed_update(ScriptedServer& server, const Signer& key, const std::string& package) {
  Reply feed;
  feed.body = feed_json("9.0.0", server.url("/pkg"), key.sign(package));
  server.set("/latest.json", feed);
  Reply pkg;
  pkg.body = package;
  server.set("/pkg", pkg);
}

// Lines of updater.log without their "{secs} v{version} " prefix.
inline std::vector<std::string> log_messages(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::istringstream in(read_text(log));
  std::string line;
  while (std::getline(in, line)) {
    auto first = line.find(' ');
    auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    out.push_back(second == std::string::npos ? line : line.substr(second + 1));
  }
  return out;
}

}  // namespace murvo::updates_test
