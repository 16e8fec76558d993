#pragma once
// Our updater: built from the application context's updater settings, it checks the feed, and
// downloads, verifies and installs a found update.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "updates/http.h"
#include "updates/release.h"
#include "updates/semver.h"

namespace murvo {

// Who we are towards the feed: {{target}}, {{arch}}, {{bundle_type}} and the platform keys.
struct PlatformIdentity {
  std::string target = "linux";
  std::string arch = "x86_64";
  std::optional<std::string> installer;  // e.g. "nsis"

  // "{target}-{arch}-{installer}" (when there is an installer kind), then "{target}-{arch}".
  std::vector<std::string> platform_keys() const;
};

// What callers (and tests) may set beside the application context; the defaults are the product.
struct UpdaterOptions {
  PlatformIdentity platform;
  updates::HttpSettings http;
  // Install target; default: the executable recorded at start-up, else the running one.
  std::optional<std::filesystem::path> install_target;
};

inline constexpr std::uint64_t UPDATE_PACKAGE_MAX_BYTES = 1ull << 30;  // 1 GiB
inline constexpr std::size_t FEED_MAX_BYTES = 1u << 20;                // 1 MiB

struct AvailableUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<PubDate> pub_date;
  std::string download_url;
  std::string signature;
  std::string target;
  nlohmann::json document;
};

// Per chunk: its length and the announced total (the same for every chunk of one download).
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using FinishedCallback = std::function<void()>;

class Updater {
 public:
  static std::expected<Updater, std::string> build(App& app, UpdaterOptions options = {});

  // No newer version (nullopt), an update, or the error text.
  std::expected<std::optional<AvailableUpdate>, std::string> check() const;

  // Download, minisign verification of the whole package, install. The package stays in memory.
  // Refused before the download when the install folder cannot be written (can_install).
  std::expected<void, std::string> download_and_install(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                                        const FinishedCallback& on_finished) const;

  // Whether the folder of the install target can be written: a package-managed copy cannot, and
  // must not download up to 1 GiB only to find that out.
  std::expected<void, std::string> can_install() const;

  const std::filesystem::path& install_target() const { return target_; }

 private:
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  SemVer current_;
  std::string current_text_;
  UpdaterOptions options_;
  std::filesystem::path target_;
};

// The endpoint with its placeholders replaced (plain and percent-encoded forms).
std::string fill_endpoint(std::string_view endpoint, std::string_view version, const PlatformIdentity& platform);

// Downloads the package body with its limits; used by download_and_install.
std::expected<std::vector<std::uint8_t>, std::string> download_package(const std::string& url,
                                                                       const updates::HttpSettings& http,
                                                                       const ChunkCallback& on_chunk);

// The install step's first check: the target's folder can take a new file and a rename.
std::expected<void, std::string> check_install_folder(const std::filesystem::path& target);

// Linux install step: the verified bytes go to a new file beside the target, which is synced,
// made executable and renamed over it. One install at a time in this process.
std::expected<void, std::string> install_package(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> package);

}  // namespace murvo
