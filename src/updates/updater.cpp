/*
 * Finds, downloads, verifies and installs a newer version of the running executable. build checks
 * the settings and fixes the install target; check walks the endpoints until one yields a readable
 * release document and picks the entry for this platform; download_and_install takes that result
 * through download, signature check and file replacement. Errors travel as texts in std::expected,
 * and each step runs only if the one before it succeeded. An Updater holds only its configuration,
 * so check leaves nothing behind for the install: the caller passes the AvailableUpdate on.
 */
#include "updates/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "updates/minisign.h"

namespace murvo {

using updates::check_request_url;
using updates::http_get;
using updates::HttpFailure;
using updates::HttpHead;
using updates::HttpRequest;
using updates::HttpSettings;
using updates::parse_content_length;
using updates::status_text;

namespace {

std::unexpected<std::string> bad(std::string text) { return std::unexpected(std::move(text)); }

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Continues after the inserted value, so a value that contains the placeholder is not expanded
  // again and the loop ends.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

// Escapes control bytes, "+" and non-ASCII bytes, since a bare "+" in a query is often read as a
// space: "1.2.0+a" becomes "1.2.0%2Ba". Other characters pass unchanged.
std::string encode_version(std::string_view version) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version) {
    // Through unsigned char, as a negative char would index outside the hex table.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// The updater's own product token.
std::string user_agent() { return std::string("murvo-updater/") + MURVO_VERSION; }

std::string join_keys(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

// A single write may take only part of the data, so it goes on from where the last one stopped. On
// false, errno still holds the reason for the caller.
bool write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::vector<std::string> PlatformIdentity::platform_keys() const {
  std::vector<std::string> keys;
  // The more specific key comes first because check takes the first one the feed has.
  if (installer) keys.push_back(target + "-" + arch + "-" + *installer);
  keys.push_back(target + "-" + arch);
  return keys;
}

std::string fill_endpoint(std::string_view endpoint, std::string_view version, const PlatformIdentity& platform) {
  std::string url(endpoint);
  const std::string v = encode_version(version);
  // Without an installer kind the placeholder becomes empty text rather than staying in the URL.
  const std::string bundle = platform.installer.value_or("");
  const std::pair<std::string_view, std::string_view> names[] = {
      {"current_version", v}, {"target", platform.target}, {"arch", platform.arch}, {"bundle_type", bundle}};
  for (const auto& [name, value] : names) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return url;
}

std::expected<Updater, std::string> Updater::build(App& app, UpdaterOptions options) {
  const UpdaterSettings& settings = app.context.updater;
  if (settings.endpoints.empty()) return bad("Updater does not have any endpoints set.");
  for (const auto& endpoint : settings.endpoints) {
    // Only a missing https is refused here, recognised by the exact text of check_request_url.
    // Other URL errors surface in check, when the endpoint's turn comes.
    auto ok = check_request_url(fill_endpoint(endpoint, app.context.version, options.platform), options.http);
    if (!ok && ok.error() == "the URL must use https")
      return bad("The configured updater endpoint must use a secure protocol like `https`.");
  }
  // Without a key nothing could ever be verified: the build answers like a missing endpoint.
  if (settings.pubkey.empty()) return bad("The updater pubkey is not set.");
  auto current = parse_semver(app.context.version);
  if (!current) return bad("the application version is not a semantic version: " + current.error());

  std::filesystem::path target;
  if (options.install_target) {
    target = *options.install_target;
  } else if (!app.executable.empty()) {
    // Recorded at start-up: after an earlier install /proc/self/exe names the replaced file.
    target = app.executable;
  } else {
    if (!app.platform.paths) return bad("the path of the running executable is unknown");
    auto exe = app.platform.paths->executable_path();
    if (!exe) return bad(exe.error());
    target = *exe;
  }
  // The new file is created in the target's folder, so a bare name such as "app", which has no
  // parent path, is refused.
  if (target.parent_path().empty() || !target.has_filename())
    return bad("Failed to determine updater package extract path.");
  // Proxies set by the caller win. The pointer is borrowed from the app, which must therefore
  // outlive the Updater's requests.
  if (options.http.desktop_proxies == nullptr) options.http.desktop_proxies = app.platform.proxies.get();

  Updater u;
  u.endpoints_ = settings.endpoints;
  u.pubkey_ = settings.pubkey;
  u.current_ = std::move(*current);
  u.current_text_ = app.context.version;
  u.options_ = std::move(options);
  u.target_ = std::move(target);
  return u;
}

// Tries the endpoints in order. A status outside 2xx, a send failure or an unreadable release
// document moves on to the next one; an invalid URL, another transfer error or a body that is not
// valid feed JSON ends the whole check.
std::expected<std::optional<AvailableUpdate>, std::string> Updater::check() const {
  // The latest failure that allowed going on. It becomes the result if no later endpoint gives a
  // usable document.
  std::optional<std::string> remembered;
  std::optional<FeedJson> feed;
  std::optional<ReleaseDocument> doc;
  for (const auto& endpoint : endpoints_) {
    std::string url = fill_endpoint(endpoint, current_text_, options_.platform);
    if (auto ok = check_request_url(url, options_.http); !ok) return bad("invalid updater endpoint: " + ok.error());

    std::string body;
    // Tells our own refusal in on_head apart from a real transfer error, so it has to be tested
    // before the result of http_get.
    bool skipped = false;
    HttpRequest request;
    request.url = url;
    request.accept = "application/json";
    request.user_agent = user_agent();
    request.on_head = [&](const HttpHead& head) -> std::expected<void, std::string> {
      if (head.status < 200 || head.status > 299) {
        skipped = true;  // nothing of this answer is read
        return bad("");
      }
      return {};
    };
    request.on_chunk = [&](std::string_view chunk) -> std::expected<void, std::string> {
      // Tested before appending, so the body never grows past the limit, whatever length the
      // server announced.
      if (body.size() + chunk.size() > FEED_MAX_BYTES)
        return bad("error reading response body: the release document is larger than 1 MiB");
      body.append(chunk);
      return {};
    };
    auto head = http_get(request, options_.http);
    if (skipped) continue;
    if (!head) {
      if (head.error().kind == HttpFailure::send) {
        remembered = head.error().text;
        continue;
      }
      return bad(head.error().text);
    }
    // 204 No Content is the feed's way to say there is no update; later endpoints are not asked.
    if (head->status == 204) return std::nullopt;
    auto parsed = parse_feed_json(body);
    if (!parsed) return bad(parsed.error());
    auto read = read_release_document(*parsed);
    if (!read) {
      remembered = read.error();
      continue;
    }
    // A good document outweighs the failures of earlier endpoints.
    remembered.reset();
    feed = std::move(*parsed);
    doc = std::move(*read);
    break;
  }
  if (remembered) return bad(*remembered);
  if (!doc) return bad("Could not fetch a valid release JSON from the remote");

  // Acted on only after the platform lookup, so a feed without an entry for this platform is an
  // error even when its version is not newer.
  bool newer = is_newer(doc->version, current_);
  std::string url, signature;
  if (doc->platforms) {
    auto keys = options_.platform.platform_keys();
    const ReleasePlatformEntry* entry = nullptr;
    for (const auto& key : keys) {
      auto it = doc->platforms->find(key);
      if (it != doc->platforms->end()) {
        entry = &it->second;
        break;
      }
    }
    if (!entry)
      return bad("None of the fallback platforms `" + join_keys(keys) +
                 "` were found in the response `platforms` object");
    url = entry->url;
    signature = entry->signature;
  } else {
    // Relies on read_release_document setting both url and signature whenever there is no
    // platforms object.
    url = *doc->url;
    signature = *doc->signature;
  }
  if (!newer) return std::nullopt;

  AvailableUpdate update;
  update.version = doc->version.to_string();
  update.current_version = current_text_;
  update.notes = doc->notes;
  update.pub_date = doc->pub_date;
  update.download_url = std::move(url);
  update.signature = std::move(signature);
  update.target = options_.platform.target;
  // The raw feed goes along with the update, for fields that have no member of their own.
  update.document = std::move(feed->value);
  return update;
}

std::expected<std::vector<std::uint8_t>, std::string> download_package(const std::string& url, const HttpSettings& http,
                                                                       const ChunkCallback& on_chunk) {
  static constexpr std::string_view kTooBig = "the update package is larger than the 1 GiB limit";
  std::vector<std::uint8_t> package;
  std::optional<std::uint64_t> total;
  HttpRequest request;
  request.url = url;
  request.accept = "application/octet-stream";
  request.user_agent = user_agent();
  request.on_head = [&](const HttpHead& head) -> std::expected<void, std::string> {
    if (head.status < 200 || head.status > 299)
      return bad("`Download request failed with status: " + status_text(head.status) + "`");
    // The total stays empty when the header is absent or does not parse; progress is then reported
    // without one.
    if (auto length = head.header("Content-Length")) total = parse_content_length(*length);
    // Only a refusal comes of an announced length: nothing is reserved for it.
    if (total && *total > UPDATE_PACKAGE_MAX_BYTES) return bad(std::string(kTooBig));
    return {};
  };
  request.on_chunk = [&](std::string_view chunk) -> std::expected<void, std::string> {
    // The announced length may be missing or wrong, so the bytes received are counted against the
    // limit as well.
    if (package.size() + chunk.size() > UPDATE_PACKAGE_MAX_BYTES) return bad(std::string(kTooBig));
    // Called before the chunk is stored, but after the limit check, so a refused chunk is not
    // reported.
    if (on_chunk) on_chunk(chunk.size(), total);
    package.insert(package.end(), chunk.begin(), chunk.end());
    return {};
  };
  auto head = http_get(request, http);
  if (!head) return bad(head.error().text);
  return package;
}

std::expected<void, std::string> check_install_folder(const std::filesystem::path& target) {
  // A bare file name has an empty parent path, which means the current directory.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // For the effective user, as the install itself will run.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return bad("could not write the update beside the executable: " + os_error(errno));
  return {};
}

std::expected<void, std::string> Updater::can_install() const { return check_install_folder(target_); }

std::expected<void, std::string> Updater::download_and_install(const AvailableUpdate& update,
                                                               const ChunkCallback& on_chunk,
                                                               const FinishedCallback& on_finished) const {
  // The order matters: the cheap folder check comes before the download, and no package byte
  // reaches the disk until the signature over the whole package has passed.
  if (auto writable = can_install(); !writable) return writable;
  auto package = download_package(update.download_url, options_.http, on_chunk);
  if (!package) return std::unexpected(package.error());
  // Signals the end of the download only; verification and installation can still fail after it.
  if (on_finished) on_finished();
  if (auto ok = verify_minisign(pubkey_, update.signature, *package); !ok) return ok;
  return install_package(target_, *package);
}

// Does not check the signature itself: callers must pass bytes that are already verified. Until
// the rename, a failure leaves the old executable in place and removes the temporary file.
std::expected<void, std::string> install_package(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> package) {
  static constexpr std::uint8_t kElf[] = {0x7F, 'E', 'L', 'F'};
  // The size is compared first so that std::equal does not read past a package shorter than four
  // bytes.
  if (package.size() < sizeof kElf || !std::equal(std::begin(kElf), std::end(kElf), package.begin()))
    return bad("invalid updater binary format");

  static std::atomic<unsigned> counter{0};
  std::lock_guard lock(install_mutex());
  std::filesystem::path dir = target.parent_path();
  // A name of its own per install, so two installs never share a temporary file.
  std::filesystem::path temp = dir / ("." + target.filename().string() + ".update-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter.fetch_add(1)));

  // Keeps the permission bits of the file being replaced and adds execution for the owner: 0644
  // becomes 0744. Set-user-ID and similar bits are dropped, and a missing target gives 0755.
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 0777) | S_IXUSR;

  // O_EXCL refuses a name that already exists, links included, and 0700 keeps other users out
  // until the final mode is set.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return bad("could not write the update beside the executable: " + os_error(errno));
  // The error number is passed in by value because close and unlink may overwrite errno before the
  // text is built.
  auto fail_with = [&](std::string what, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return bad(what + os_error(err));
  };
  if (!write_all(fd, package)) return fail_with("could not write the update beside the executable: ", errno);
  if (::fchmod(fd, mode) != 0) return fail_with("could not make the update executable: ", errno);
  // The contents must be on disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (::fsync(fd) != 0) return fail_with("could not write the update beside the executable: ", errno);
  if (::close(fd) != 0) {
    // The descriptor is not to be closed again after a failed close, and -1 makes fail_with skip
    // it.
    fd = -1;
    return fail_with("could not write the update beside the executable: ", errno);
  }
  fd = -1;
  // Within one folder the rename swaps the file in a single step, so the target is either the old
  // or the new one. A running process keeps using the old file.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail_with("could not replace the executable: ", errno);
  // Syncing the folder makes the rename itself durable. Failure is ignored because the new
  // executable is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace murvo
