#pragma once
// The HTTP client for backend requests (libcurl): one per process, shared by every call, with a
// shared connection cache so connections to the backend stay pooled between dictations.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/proxy.h"
#include "common/url.h"

namespace murvo {

struct HttpLimits {
  std::chrono::milliseconds total{120'000};     // request start to the last byte of the body
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds pool_idle{90'000};  // idle pooled connections are not reused after this
};

// A multipart/form-data body (RFC 7578) of known length.
class MultipartForm {
 public:
  MultipartForm();
  void reserve(std::size_t bytes) { body_.reserve(bytes); }
  void add_text(std::string_view name, std::string_view value);
  void add_file(std::string_view name, std::string_view file_name, std::string_view media_type,
                std::span<const std::uint8_t> bytes);
  // Closes the body; the form takes no more parts afterwards.
  std::string finish();
  std::string content_type() const;

 private:
  void open_part(std::string_view name);
  std::string boundary_;
  std::string body_;
};

struct HttpResponse {
  long status = 0;
  // The whole body, or the body failure ("request or response body error") when the exchange
  // broke off after the status arrived.
  std::expected<std::string, std::string> body;
};

// Runs one step of an exchange somewhere other than the client's transfer thread (the run time's
// workers): the steps may look up the desktop's proxy or write the clipboard, which can block.
using StepRunner = std::function<void(std::function<void()>)>;
using HttpAnswer = std::expected<HttpResponse, std::string>;

class BackendHttpClient : public std::enable_shared_from_this<BackendHttpClient> {
 public:
  // "builder error" when libcurl cannot be set up.
  // Proxies: the environment as it is now, then the desktop's resolver (common/proxy.h).
  static std::expected<std::shared_ptr<BackendHttpClient>, std::string> build(
      HttpLimits limits = {}, platform::ProxyResolver* desktop_proxies = desktop_proxy_resolver());
  ~BackendHttpClient();
  BackendHttpClient(const BackendHttpClient&) = delete;
  BackendHttpClient& operator=(const BackendHttpClient&) = delete;

  // POST with an optional Authorization header value. Redirects are followed here: each target
  // must pass `allow` (the backend URL rule), "Authorization" is dropped once scheme, host or port
  // change, 301/302/303 turn into GET without a body and 307/308 resend it; at most 10.
  // Failures before a status: "builder error", "error sending request for url (...)" or
  // "error following redirect for url (...)"; URLs in them carry no user name or password.
  // Returns at once: the exchange runs on the transfer thread and no caller's thread waits for
  // the network. Each hop is set up and `done` is called (exactly once) through `steps`.
  void post_async(Url url, std::optional<std::string> authorization, std::string content_type,
                  std::shared_ptr<const std::string> body, bool (*allow)(const Url&), StepRunner steps,
                  std::function<void(HttpAnswer)> done);
  // The same exchange, waited for on the calling thread (its steps run on the transfer thread).
  HttpAnswer post(const Url& url, std::optional<std::string> authorization, std::string_view content_type,
                  std::string_view body, bool (*allow)(const Url&));

  const HttpLimits& limits() const { return limits_; }

 private:
  BackendHttpClient(HttpLimits limits, platform::ProxyResolver* desktop_proxies);
  struct Shared;
  struct Exchange;
  std::shared_ptr<Shared> shared_;  // the transfer thread holds it too
  HttpLimits limits_;
  EnvironmentProxies env_proxies_;
  platform::ProxyResolver* desktop_proxies_;
};

// The host is "localhost" (any case) or "127.0.0.1", as serialised by the URL parser: the only
// hosts plain http is allowed for.
bool is_local_backend_host(const Url& url);

// True when a header value is visible ASCII, blanks and tabs only (what HTTP accepts from us).
bool valid_header_value(std::string_view value);

// The URL as shown in error texts: without user name, password and fragment.
std::string url_for_errors(const Url& url);

// Returns the process-wide client, building it on first use; a failed build answers
// "Could not create HTTP client: {e}" and is tried again on the next call.
std::expected<std::shared_ptr<BackendHttpClient>, std::string> backend_http_client();

// The set-once cell behind backend_http_client(). It is never destroyed, so a call still running
// while the process ends does not meet a torn-down client.
struct SharedBackendClient {
  std::mutex mutex;
  std::shared_ptr<BackendHttpClient> client;
};
extern SharedBackendClient& SHARED_BACKEND_CLIENT;

}  // namespace murvo
