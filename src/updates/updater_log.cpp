/*
 * Writes updater messages to stderr and to updater.log in the local data folder. A message is
 * first escaped so that it stays on one line and cannot steer a terminal; then, under one lock, it
 * is printed, the file is cut to its last lines if it has grown too big, and the entry is
 * appended. Logging is best effort: file errors are dropped, and updater_log also swallows
 * exceptions, so a caller's own work goes on.
 */
#include "updates/updater_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

namespace murvo {
namespace {

// One writer at a time in this process: entries never interleave and none is lost to a cut.
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

// Length of the UTF-8 sequence at s[i], 0 when it is not a valid one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms and bytes above F4 would exceed U+10FFFF, so neither
  // is accepted as a first byte.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, cp = c & 0x07;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode. E0 80 AF, for one, decodes to
  // 0x2F, which is below 0x800 and needs no three bytes.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void append_hex(std::string& out, unsigned char c) {
  static const char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 0xF];
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Gives nullopt on a read error rather than the part read so far, so the caller does not rewrite
// the log from half its contents.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Keeps the last lines: "\n" ends a line and takes one "\r" before it along; a final piece
// without "\n" is a line too.
std::string last_lines(std::string_view text, std::size_t keep) {
  // The pieces are views into text, which must stay alive until the result is built.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  // With 5 lines and keep at 3 this starts at index 2; with fewer lines than keep, all stay.
  std::size_t first = lines.size() > keep ? lines.size() - keep : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    out.append(lines[i]);
    // Every kept line gets a "\n", even an unterminated last one, so the next entry starts on a
    // line of its own.
    out += '\n';
  }
  return out;
}

void cut_if_too_big(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_size) <= UPDATER_LOG_MAX_BYTES) return;
  // Lines are cut on bytes, so a stray byte that is not UTF-8 cannot stop the file from
  // ever being cut again.
  auto text = read_file(path);
  // The file is truncated only once its contents are in memory.
  if (!text) return;
  std::string kept = last_lines(*text, UPDATER_LOG_KEEP_LINES);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)write_all(fd, kept);
  ::close(fd);
}

}  // namespace

// Creates each missing level in turn, open to the owner only. Existing folders keep their mode,
// and the first other error ends the walk.
void create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

std::string updater_log_safe_text(std::string_view msg) {
  std::string out;
  out.reserve(msg.size());
  for (std::size_t i = 0; i < msg.size();) {
    auto c = static_cast<unsigned char>(msg[i]);
    std::size_t n = utf8_length(msg, i);
    // Only the one bad byte is escaped, so valid text right after it is still recognised.
    if (n == 0) {
      append_hex(out, c);
      ++i;
      continue;
    }
    if (n == 1 && (c < 0x20 || c == 0x7F)) {
      if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\t')
        out += "\\t";
      else
        append_hex(out, c);
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(msg[i + 1]) < 0xA0) {
      // C1 control characters (U+0080 to U+009F) steer terminals too.
      out += "\\u{";
      out += "0123456789abcdef"[static_cast<unsigned char>(msg[i + 1]) >> 4];
      out += "0123456789abcdef"[static_cast<unsigned char>(msg[i + 1]) & 0xF];
      out += "}";
    } else {
      out.append(msg.substr(i, n));
    }
    i += n;
  }
  return out;
}

void updater_log_at(const platform::Result<std::filesystem::path>& local_data_dir, std::string_view version,
                    std::string_view msg, std::chrono::system_clock::time_point now) {
  std::string text = updater_log_safe_text(msg);
  // Held until the entry is written, because another thread's append between reading and
  // truncating the file would be lost.
  std::lock_guard lock(log_mutex());
  std::string err_line = "auto-update: " + text + "\n";
  std::fwrite(err_line.data(), 1, err_line.size(), stderr);
  std::fflush(stderr);

  // Without a folder the message has still reached stderr.
  if (!local_data_dir) return;
  create_private_dirs(*local_data_dir);  // a failure shows at the open below

  auto since = now.time_since_epoch();
  // A clock set before 1970 is logged as 0 instead of wrapping to a huge number.
  std::uint64_t secs =
      since.count() < 0 ? 0
                        : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  std::filesystem::path path = *local_data_dir / "updater.log";
  // Runs before the append, so the newest entry is never cut by its own call; the file may pass
  // the limit until the next one.
  cut_if_too_big(path);

  // O_APPEND places each write at the current end of the file, even if another process has added
  // to it meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string entry = std::to_string(secs) + " v" + std::string(version) + " " + text + "\n";
  (void)write_all(fd, entry);
  ::close(fd);
}

void updater_log(App& app, std::string_view msg) {
  // Building the path or the text can throw, and a log line must not turn a finished check into a
  // failure.
  try {
    platform::Result<std::filesystem::path> dir =
        app.platform.paths ? app.platform.paths->local_data_dir() : platform::fail("no path resolver");
    updater_log_at(dir, app.context.version, msg, std::chrono::system_clock::now());
  } catch (...) {
    // best effort
  }
}

}  // namespace murvo
