/*
 * Parses the embedded JSON and asset table into a Context, then answers two kinds of question from
 * it: what bytes a request path yields, and whether a window may run a command. An asset request
 * passes through percent-decoding, key lookup with fallbacks, Brotli decompression and MIME
 * selection, and HTML results also get the policy with its script hashes. Assets stay compressed
 * in the Context and are unpacked again on each request. After the build, the functions here take
 * the Context by const reference and keep no state between calls.
 */
#include "context/context.h"

#include <brotli/decode.h>

#include <nlohmann/json.hpp>

#include "context/generated.h"

namespace murvo {

namespace {
// Four characters carry three bytes, and leftover bits at the end are dropped. For "TQ==", T is 19
// and Q is 16, so acc is 19 * 64 + 16 = 1232 with 12 bits; shifting right by 4 gives 77, the
// single byte "M".
std::vector<std::uint8_t> base64_bytes(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) continue;  // padding; the generator writes canonical text
    // Old bits simply shift out of the top of the unsigned accumulator; at most 6 unread bits are
    // pending here, so none that matter are lost.
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}
}  // namespace

// A missing key makes at() throw, as does malformed JSON, so a bad configuration never yields a
// half-filled Context.
Context build_generated_context() {
  const auto doc = nlohmann::ordered_json::parse(generated::kContextJson);
  Context c;
  c.product_name = doc.at("productName");
  c.version = doc.at("version");
  c.identifier = doc.at("identifier");
  c.description = doc.at("description");
  c.package_name = doc.at("packageName");
  c.default_backend_url = doc.at("defaultBackendUrl");
  const auto& w = doc.at("window");
  c.main_window.label = w.at("label");
  c.main_window.url = w.at("url");
  c.main_window.title = w.at("title");
  c.main_window.width = w.at("width");
  c.main_window.height = w.at("height");
  c.main_window.min_width = w.at("minWidth").get<double>();
  c.main_window.min_height = w.at("minHeight").get<double>();
  c.csp = doc.at("csp");
  c.script_hashes = doc.at("scriptHashes").get<std::vector<std::string>>();
  // A label with an empty list gets no map entry, which command_allowed treats the same as having
  // no grants.
  for (const auto& [label, names] : doc.at("grants").items())
    for (const auto& name : names) c.grants[label].insert(name.get<std::string>());
  c.updater.endpoints = doc.at("updater").at("endpoints").get<std::vector<std::string>>();
  c.updater.pubkey = doc.at("updater").at("pubkey");
  c.icon_rgba = base64_bytes(doc.at("iconRgba").get<std::string>());
  for (std::size_t i = 0; i < generated::kAssetCount; ++i) {
    const auto& rec = generated::kAssets[i];
    // Only the pointer and size are stored, so the blob's bytes must outlive the Context and its
    // copies. If a key occurs twice, emplace keeps the first record.
    c.assets.emplace(rec.key, AssetRef{rec.key, generated::blob() + rec.offset, rec.size});
  }
  return c;
}

std::string page_policy(const Context& context) {
  std::string hashes;
  // The space before each hash lets the joined text go straight after 'self' as further sources of
  // the same directive.
  for (const auto& h : context.script_hashes) hashes += " " + h;
  std::string policy = context.csp;
  const std::string marker = "script-src 'self'";
  auto pos = policy.find(marker);
  // Without the exact marker text the policy is returned unchanged, with no hashes, so the wording
  // of the directive in csp must match it.
  if (pos != std::string::npos) policy.insert(pos + marker.size(), hashes);
  return policy;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // With no output space offered, the decoder keeps the data in its own buffer, and
    // BrotliDecoderTakeOutput below drains it, so the unpacked size need not be known beforehand.
    std::size_t available_out = 0;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr, nullptr);
    std::size_t n = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(state, &n);
    out.append(reinterpret_cast<const char*>(chunk), n);
  }
  BrotliDecoderDestroyInstance(state);
  // Truncated input ends the loop asking for more input, and corrupt input ends it with an error;
  // both discard the partial output.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%2F" becomes 2 * 16 + 15 = 47, a "/", while "%2" or
    // "%zz" is copied through literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string mime_for(std::string_view key) {
  auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

// For "/docs/" the keys tried are "/docs", "/docs.html", "/docs/index.html" and finally
// "/index.html". An unknown path therefore gets the index page if there is one, and nullopt means
// that even this is absent or that decompression failed.
std::optional<platform::AssetResponse> serve_asset(const Context& context, std::string_view path) {
  std::string_view raw = path;
  // Cutting happens before decoding, so an encoded slash at the end ("%2F") survives into the key.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string key = percent_decode(raw);
  if (key.empty()) key = "index.html";
  auto lookup = [&](const std::string& k) -> const AssetRef* {
    // Keys are absolute; a relative lookup names the same file under the root.
    std::string abs = k.starts_with('/') ? k : "/" + k;
    auto it = context.assets.find(abs);
    return it == context.assets.end() ? nullptr : &it->second;
  };
  const AssetRef* asset = lookup(key);
  if (asset == nullptr) asset = lookup(key + ".html");
  if (asset == nullptr) asset = lookup(key + "/index.html");
  if (asset == nullptr) asset = lookup("index.html");
  if (asset == nullptr) return std::nullopt;
  auto bytes = brotli_decompress(asset->data, asset->size);
  if (!bytes) return std::nullopt;
  // The type comes from the key that was found, not the requested path, so "/docs" resolved to
  // "/docs.html" is served as text/html.
  platform::AssetResponse response{std::move(*bytes), mime_for(asset->key), std::nullopt};
  if (asset->key.ends_with(".html")) response.csp = page_policy(context);
  return response;
}

bool command_allowed(const Context& context, std::string_view command, std::string_view window_label) {
  // Commands without the prefix pass for every window, whatever its label.
  if (!command.starts_with("plugin:")) return true;
  auto it = context.grants.find(window_label);
  if (it == context.grants.end()) return false;
  // The match is exact and case-sensitive; the transparent comparators allow lookup by string_view
  // without building a string.
  return it->second.contains(command);
}

}  // namespace murvo
