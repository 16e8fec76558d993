#pragma once
// The updater's HTTP GET on libcurl: TLS against the system trust store (or an injected CA file),
// connect and low-speed time limits, redirects followed by hand under the same URL rule as the
// first request, body delivered chunk by chunk.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/proxy.h"

namespace murvo::updates {

struct HttpSettings {
  std::string ca_file;               // extra trust anchors (tests); empty: the system store only
  // The desktop's proxy choice (after the environment's, as for the transcription client);
  // none: the environment only.
  platform::ProxyResolver* desktop_proxies = nullptr;
  bool allow_loopback_http = false;  // http://127.0.0.1 also allowed (tests); never another host
  std::chrono::milliseconds connect_timeout{30000};
  long low_speed_bytes = 1;                 // a transfer slower than this ...
  std::chrono::seconds low_speed_time{60};  // ... for this long is given up
};

struct HttpHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order
  // The first header of that name, matched without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  // Called once the final response's head is in, before any body byte; an error aborts.
  std::function<std::expected<void, std::string>(const HttpHead&)> on_head;
  // Called for every body chunk of the final response; an error aborts.
  std::function<std::expected<void, std::string>(std::string_view chunk)> on_chunk;
};

enum class HttpFailure { setup, send, body, callback };

struct HttpError {
  HttpFailure kind = HttpFailure::send;
  std::string text;
};

// Gives the final response's head after its body has been delivered.
std::expected<HttpHead, HttpError> http_get(const HttpRequest& request, const HttpSettings& settings);

// The URL rule of every request and redirect: https, or http to 127.0.0.1 when allowed.
std::expected<void, std::string> check_request_url(std::string_view url, const HttpSettings& settings);

// "404 Not Found"; "599 <unknown status code>" for codes without a canonical reason.
std::string status_text(long status);

// Content-Length as a total: an unsigned decimal that fits 64 bits, one optional leading "+".
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace murvo::updates
