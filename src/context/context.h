#pragma once
// The fixed configuration the shell starts with: identity, window "main", security policy,
// embedded assets, command grants, updater settings and the window icon.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace murvo {

struct AssetRef {
  std::string key;
  const unsigned char* data = nullptr;  // Brotli stream
  std::size_t size = 0;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::string default_backend_url;
  platform::WindowOptions main_window;
  std::string csp;  // the ten directives, script-src without hashes
  std::vector<std::string> script_hashes;  // "'sha256-...'", sorted by asset key
  std::map<std::string, AssetRef, std::less<>> assets;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants;  // label -> plugin commands
  UpdaterSettings updater;
  std::vector<std::uint8_t> icon_rgba;  // 32 x 32
};

// Built once, on the start-up thread.
Context build_generated_context();

// The security policy with the script hashes appended to script-src.
std::string page_policy(const Context& context);

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);
std::string percent_decode(std::string_view text);

// Serving a request path: cut a trailing "/", percent-decode, look up with the fallbacks
// (".html", "/index.html", "index.html"), decompress; .html pages carry the policy.
std::optional<platform::AssetResponse> serve_asset(const Context& context, std::string_view path);

std::string mime_for(std::string_view key);

// "plugin:" commands run only when the window's grants name them.
bool command_allowed(const Context& context, std::string_view command, std::string_view window_label);

}  // namespace murvo
