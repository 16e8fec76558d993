/*
 * Turns a suggested download name into a path for a new file. The destination handler in
 * gtk_shell.cpp finds the folder, cleans the name, then probes for a free path. Cleaning must come
 * before probing, because unused_path joins the name to the folder as it stands and a slash would
 * lead elsewhere.
 */
#include "linux/downloads.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace platform::linux_backend {
namespace {

constexpr std::size_t kMaxNameBytes = 200;

bool exists_at_all(const std::filesystem::path& p) {
  std::error_code ec;
  // a dangling symbolic link counts: writing through it would create a file elsewhere
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

// Cuts to at most n bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t n) {
  if (s.size() <= n) return s;
  // s[end] is the first byte dropped. A two-byte character at 199 and 200 with n = 200 moves end
  // back to 199, so both bytes go.
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

// "report.txt" -> {"report", ".txt"}; "a.tar.gz" -> {"a", ".tar.gz"}; ".txt" stays whole.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  auto inner = name.rfind('.', dot - 1);
  if (inner != std::string::npos && inner > 0 && name.compare(inner, dot - inner, ".tar") == 0) dot = inner;
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

Result<std::filesystem::path> download_folder() {
  std::filesystem::path folder;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && dir[0] == '/') {
    folder = dir;
  } else if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env != nullptr && env[0] == '/') {
    folder = env;
  } else {
    folder = std::filesystem::path(g_get_home_dir()) / "Downloads";
  }
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    // Saved first, since building the message may change errno.
    int e = errno;
    return fail("could not create " + folder.string() + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")");
  }
  return folder;
}

std::string safe_file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name.push_back(c);
  // Stripping leading dots unhides ".bashrc" as "bashrc" and leaves nothing of "..", which then
  // becomes "download".
  auto first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return "download";
  if (name.size() > kMaxNameBytes) {
    auto [stem, ext] = split_extension(name);
    // An ending this long is cut like any other text. The limit also keeps the subtraction below
    // from wrapping around; ".tar.gz" leaves 193 bytes for the stem.
    if (ext.size() > 16) return cut_utf8(name, kMaxNameBytes);
    return cut_utf8(stem, kMaxNameBytes - ext.size()) + ext;
  }
  return name;
}

std::filesystem::path unused_path(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path first = folder / std::string(name);
  if (!exists_at_all(first)) return first;
  auto [stem, ext] = split_extension(std::string(name));
  // The number goes before the whole extension: "a.tar.gz" becomes "a (1).tar.gz". Nothing is
  // created here, so the name is not reserved.
  for (int n = 1;; ++n) {
    std::filesystem::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists_at_all(candidate)) return candidate;
  }
}

}  // namespace platform::linux_backend
