/*
 * Fetches a URL over libcurl, following redirects itself and streaming the body to the caller's
 * callbacks. `http_get` makes one transfer per hop; `on_header` and `on_body` fill that hop's
 * `Exchange`, from which the loop decides between failure, another hop and the final head. Every
 * hop's address passes `check_request_url` before it is requested and gets its own proxy choice.
 * An error from a caller's callback is kept in the `Exchange`, because libcurl itself only reports
 * that the transfer was aborted.
 */
#include "updates/http.h"

#include <curl/curl.h>

#include "common/ascii.h"
#include "common/proxy.h"

#include <memory>
#include <mutex>

namespace murvo::updates {
namespace {

constexpr int kMaxRedirects = 10;

// libcurl's global set-up may not be thread-safe, so it runs once, before the first use of any
// handle.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Line ends are cut at the back only; that is where a header line carries them, and a bare
  // "\r\n" becomes empty.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() {
    if (h) curl_url_cleanup(h);
  }
  // Copies the part and frees libcurl's buffer at once, so the caller owns a plain string. A part
  // the URL lacks gives nullopt.
  std::optional<std::string> part(CURLUPart which) const {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// One request/response exchange of the redirect chain.
struct Exchange {
  const HttpRequest* request = nullptr;
  HttpHead head;
  // Together with `final_response` this tells `http_get` how far a failed transfer got: both true
  // means that the body was being read.
  bool head_done = false;
  bool final_response = false;  // not a redirect: its head and body go to the caller
  std::optional<std::string> callback_error;
};

// libcurl calls this once per complete header line. Returning `n` accepts the line; any other
// count aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {  // a new response (after 1xx or a proxy's CONNECT answer)
    // Headers gathered so far belong to an earlier response and must not mix with the new one's.
    ex->head = HttpHead{};
    ex->head_done = false;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long status = 0;
      // Reads the digits after the first space, so "HTTP/1.1 200 OK" and "HTTP/2 200" both give
      // 200.
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
      ex->head.status = status;
    }
    return n;
  }
  if (trim(line).empty()) {
    // An interim response such as 103 is not the answer: the head stays open until the next status
    // line resets it.
    if (ex->head.status >= 100 && ex->head.status < 200) return n;
    ex->head_done = true;
    ex->final_response = !is_redirect(ex->head.status);
    // The caller sees the head before any body bytes and can refuse the download here.
    if (ex->final_response && ex->request->on_head) {
      if (auto r = ex->request->on_head(ex->head); !r) {
        ex->callback_error = r.error();
        return 0;
      }
    }
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    ex->head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  // Accepted in full although unused: a smaller count would make libcurl fail the redirect. For
  // zero bytes `n` is the success value as well.
  if (!ex->final_response || n == 0) return n;  // a redirect's body is dropped
  if (ex->request->on_chunk) {
    if (auto r = ex->request->on_chunk(std::string_view(data, n)); !r) {
      ex->callback_error = r.error();
      return 0;
    }
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// The first match wins when a name is repeated. The view points into `headers` and is valid only
// while that list is unchanged.
std::optional<std::string_view> HttpHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::expected<void, std::string> check_request_url(std::string_view url, const HttpSettings& settings) {
  init_curl();
  UrlHandle u;
  std::string text(url);
  // The flag lets schemes unknown to libcurl parse, so they are refused below for not being https.
  // No default scheme is allowed, so a relative reference fails here.
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::unexpected(std::string("the URL is not a valid absolute URL"));
  auto scheme = u.part(CURLUPART_SCHEME);
  if (scheme && *scheme == "https") return {};
  // Compares the host as text: "localhost" over http is refused even when loopback is allowed.
  if (scheme && *scheme == "http" && settings.allow_loopback_http && u.part(CURLUPART_HOST) == "127.0.0.1") return {};
  return std::unexpected(std::string("the URL must use https"));
}

std::expected<HttpHead, HttpError> http_get(const HttpRequest& request, const HttpSettings& settings) {
  init_curl();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpError{HttpFailure::setup, "could not set up the HTTP client"});
  // libcurl keeps only the pointer to this list, so it must live through every hop.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  if (!headers) return std::unexpected(HttpError{HttpFailure::setup, "could not set up the HTTP client"});

  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    if (auto ok = check_request_url(url, settings); !ok) {
      std::string what = hop == 0 ? "refused request: " : "refused redirect: ";
      return std::unexpected(HttpError{HttpFailure::send, what + ok.error()});
    }
    Exchange ex;
    ex.request = &request;
    CURL* c = curl.get();
    // Clears the options, among them the pointers to the previous hop's `Exchange`, but keeps open
    // connections for reuse.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, settings.allow_loopback_http ? "http,https" : "https");
    // With libcurl following redirects by itself, the targets would bypass the check at the top of
    // the loop and the proxy choice below.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    // A transfer slower than this for the whole low-speed time is aborted. There is no limit on
    // the total time, so a large download may run long while it makes progress.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    {
      UrlHandle u;
      std::string scheme, host;
      if (u.h && curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        scheme = u.part(CURLUPART_SCHEME).value_or("");
        host = u.part(CURLUPART_HOST).value_or("");
      }
      // Chosen anew on each hop, since a redirect can change the host or scheme that the choice
      // depends on.
      const ProxyChoice proxy = choose_proxy(EnvironmentProxies::read(), settings.desktop_proxies, url, scheme, host);
      curl_easy_setopt(c, CURLOPT_PROXY, proxy.proxy.c_str());  // set even when empty: libcurl reads no environment
      if (!proxy.no_proxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

    CURLcode rc = curl_easy_perform(c);
    // Tested before `rc`: a refusing callback also makes the transfer fail, and the generic text
    // would hide the caller's own error.
    if (ex.callback_error) return std::unexpected(HttpError{HttpFailure::callback, *ex.callback_error});
    // The texts are curl's fixed ones: its detail buffer would quote host names taken from the feed.
    if (rc != CURLE_OK) {
      bool body = ex.head_done && ex.final_response;
      return std::unexpected(HttpError{
          body ? HttpFailure::body : HttpFailure::send,
          std::string(body ? "error reading response body: " : "error sending request: ") + curl_easy_strerror(rc)});
    }
    // Not final but complete means a redirect status. libcurl gives the target as an absolute URL,
    // already resolved against the current one.
    if (!ex.final_response && ex.head_done) {
      char* next = nullptr;
      if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) {
        // A redirect status without a location is the final answer.
        if (request.on_head)
          if (auto r = request.on_head(ex.head); !r)
            return std::unexpected(HttpError{HttpFailure::callback, r.error()});
        return ex.head;
      }
      // Ten redirects are followed: hop 9 may go on to hop 10, but a redirect answered to hop 10
      // fails, after eleven requests.
      if (hop + 1 > kMaxRedirects)
        return std::unexpected(HttpError{HttpFailure::send, "error sending request: too many redirects"});
      // Copied because `next` belongs to the handle and lasts only until it is used again.
      url = next;
      continue;
    }
    // The transfer can succeed without a complete head; that is not passed off as an answer.
    if (!ex.head_done) return std::unexpected(HttpError{HttpFailure::send, "error sending request: no response"});
    return ex.head;
  }
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A code missing from the table, such as 306, falls through to the placeholder text.
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + reason;
  return std::to_string(status) + " <unknown status code>";
}

// Takes decimal digits with at most one leading "+"; empty text, a lone "+", "-1" and inner spaces
// give nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : value) {
    if (ch < '0' || ch > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(ch - '0');
    // Tests before multiplying, so nothing wraps: with `n` at 1844674407370955161 a final 5 gives
    // exactly UINT64_MAX and passes, while a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace murvo::updates
