/*
 * Reads and replaces files through POSIX calls, creates folders, checks or repairs UTF-8, and
 * holds secrets in buffers that are zeroed before they are freed. File operations report failure
 * as an errno value, which os_error_text turns into text. utf8_sequence drives both UTF-8
 * functions, and read_secret_file fills a SecretBytes that passes to the caller by move.
 */
#include "local_data/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <sodium.h>

namespace murvo {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::expected<std::string, int> read_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {
// write may take only part of the bytes, so the loop drops what was taken and goes on. On false,
// errno holds the reason for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A return of zero sets no errno, so one is supplied here.
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = path.filename().string();
  // "a/b.json" gets the template "a/.b.json.XXXXXX". Staying in the same folder keeps the rename
  // within one file system.
  name.insert(0, 1, '.');
  name.append(".XXXXXX");
  std::string temp = (dir / name).string();
  // mkostemp fills in the X's inside temp itself, so temp names the real file from here on.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::unexpected(errno);
  // err is taken by value before close and unlink run, so they cannot change the reported error.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(err);
  };
  if (!write_all(fd, bytes)) return abandon(errno);
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content.
  if (::fsync(fd) != 0) return abandon(errno);
  // Does not go through abandon, which would close the same descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(err);
  }
  // Make the rename itself durable.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// Tries the folder itself first and climbs only on ENOENT. For "a/b/c" with only "a" present, the
// call for "a/b" succeeds and "c" is then tried again.
std::expected<void, int> create_dirs(const std::filesystem::path& dir, unsigned mode) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  int err = errno;
  struct stat st {};
  if (err == EEXIST) {
    // stat follows symbolic links, so a link to a folder counts as a folder.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(err);
  }
  if (err != ENOENT) {
    // e.g. EACCES on an existing parent: an existing folder still counts
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(err);
  }
  std::filesystem::path parent = dir.parent_path();
  // Ends the recursion: the parent of "/" is "/" itself, and a bare relative name has an empty
  // parent.
  if (parent == dir || parent.empty()) return std::unexpected(err);
  if (auto up = create_dirs(parent, mode); !up) return up;
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  err = errno;
  // Another process may have made the folder since the first attempt.
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(err);
}

namespace {
// Length of the UTF-8 sequence at `i` when it is well formed (ok = true); otherwise the length of
// its longest valid prefix, at least 1, which a lossy conversion replaces by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, bool& ok) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  ok = true;
  if (c < 0x80) return 1;
  std::size_t len;
  // lo and hi narrow the second byte only. They shut out overlong forms, surrogates and values
  // above U+10FFFF; later bytes use 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c == 0xE0)
    len = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC)
    len = 3;
  else if (c == 0xED)
    len = 3, hi = 0x9F;  // no surrogates
  else if (c >= 0xEE && c <= 0xEF)
    len = 3;
  else if (c == 0xF0)
    len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3)
    len = 4;
  else if (c == 0xF4)
    len = 4, hi = 0x8F;
  else {
    ok = false;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char first_lo = k == 1 ? lo : 0x80, first_hi = k == 1 ? hi : 0xBF;
    if (i + k >= s.size() || b(i + k) < first_lo || b(i + k) > first_hi) {
      ok = false;
      // For E2 82 41 this returns 2: the broken pair becomes one U+FFFD and 41 is read afresh as
      // 'A'.
      return k;
    }
  }
  return len;
}
}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    bool ok;
    // The length is at least 1, so the loop always advances.
    i += utf8_sequence(bytes, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    bool ok;
    std::size_t n = utf8_sequence(bytes, i, ok);
    if (ok)
      out.append(bytes.substr(i, n));
    else {
      for (char c : {'\xEF', '\xBF', '\xBD'}) out.push_back(c);  // U+FFFD
    }
    i += n;
  }
  return out;
}

void wipe(std::string& bytes) {
  // sodium_memzero is not optimised away, as a plain memset before clear might be.
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  bytes.clear();
}

// Size 0 still allocates one byte, so data() is not null; the trailing () zeroes the buffer.
SecretBytes::SecretBytes(std::size_t size) : bytes_(new char[size == 0 ? 1 : size]()), size_(size) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old secret is wiped before its pointer is replaced; without the self check, a self-move
    // would destroy the content.
    release();
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::release() {
  if (bytes_ != nullptr) {
    // After shrink_to, size_ covers less than the allocation, but the tail was already zeroed
    // there.
    sodium_memzero(bytes_, size_);
    delete[] bytes_;
  }
  bytes_ = nullptr;
  size_ = 0;
}

void SecretBytes::shrink_to(std::size_t size) {
  if (size >= size_) return;
  sodium_memzero(bytes_ + size, size_ - size);
  size_ = size;
}

std::expected<SecretBytes, int> read_secret_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  // One byte more than the file's size, so that reaching the end is seen without a second buffer.
  SecretBytes buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer must grow before the read, since a read of length zero returns 0 and would
    // look like the end. A steady 10-byte file gets 11 bytes and never grows.
    if (filled == buffer.size()) {
      SecretBytes larger(buffer.size() * 2);
      std::memcpy(larger.data(), buffer.data(), filled);
      buffer = std::move(larger);  // the smaller buffer is wiped as it goes
    }
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Drops the spare byte, so size() equals the bytes read.
  buffer.shrink_to(filled);
  return buffer;
}

}  // namespace murvo
