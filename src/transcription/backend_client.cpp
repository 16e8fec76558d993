/*
 * Sends multipart POST requests to the backend over libcurl and follows redirects by its own
 * rules. A call becomes an exchange, which submits one transfer per hop to the client's single
 * network thread; when the hop ends, its callback goes through the caller's step runner and either
 * answers or starts the next hop. Exchanges keep the client alive and the client keeps the thread
 * running. The blocking call wraps the asynchronous one, and a process-wide client is built on
 * first use.
 */
#include "transcription/backend_client.h"

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <random>
#include <thread>

#include "common/base64.h"

namespace murvo {

// Allocated once and not deleted, so no destructor runs at process exit to stop and join the
// transfer thread.
SharedBackendClient& SHARED_BACKEND_CLIENT = *new SharedBackendClient;

namespace {

// Ten redirects are followed, so one exchange makes at most 11 requests.
constexpr int kMaxRedirects = 10;

bool global_init() {
  // The static makes concurrent first callers wait for one initialisation. A failure is remembered
  // as well and is not tried again.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Only the line is folded to lower case, so the prefix must be given in lower case: "Location: x"
// matches "location:".
bool ieq_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != prefix[i]) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// One hop of an exchange, handled by the client's transfer thread.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  std::optional<std::string> location;
  bool headers_done = false;  // the final response's header block has ended
  // Status of the header block being read. It tells an interim 1xx block from the final one.
  long block_status = 0;
  // Called once on the transfer thread, after the handle has left the multi handle.
  std::function<void(CURLcode)> on_done;

  static void complete(Transfer* t, CURLcode code) {
    // Moved out first: the callback may destroy the transfer.
    auto done = std::move(t->on_done);
    // A moved-from std::function has unspecified content, so it is cleared explicitly.
    t->on_done = nullptr;
    if (done) done(code);
  }

  // The handle must have left the multi handle by now. The header list lives until here because
  // libcurl uses it during the transfer without copying it.
  ~Transfer() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<Transfer*>(user)->body.append(data, size * n);
    // Any other count would make libcurl abort the transfer.
    return size * n;
  }

  // libcurl passes one complete header line per call. "HTTP/1.1 307 Temporary Redirect" sets
  // block_status to 307, taken from the three characters after the first space.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * n);
    if (ieq_prefix(line, "http/")) {
      // a new header block (after a 1xx, or the first one)
      t->location.reset();
      const auto space = line.find(' ');
      t->block_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
      // The blank line after a 1xx block does not count, since the real response is still to come.
      if (t->block_status >= 200) t->headers_done = true;
    } else if (ieq_prefix(line, "location:")) {
      t->location = std::string(trim_ows(line.substr(9)));
    }
    return size * n;
  }
};

// Four groups of 16 hex digits and three dashes make 67 characters, within the 70 that multipart
// boundaries may have. The parts are not searched for the boundary; its randomness makes a clash
// negligible.
std::string random_boundary() {
  std::random_device rd;
  std::uniform_int_distribution<std::uint64_t> dist;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '-';
    std::uint64_t v = dist(rd);
    for (int k = 0; k < 16; ++k, v >>= 4) out += kHex[v & 15];
  }
  return out;
}

}  // namespace

// --- multipart form ------------------------------------------------------------------------

MultipartForm::MultipartForm() : boundary_(random_boundary()) {}

// Leaves the Content-Disposition line open, so that add_file can still append the file name to it.
void MultipartForm::open_part(std::string_view name) {
  body_ += "--";
  body_ += boundary_;
  body_ += "\r\nContent-Disposition: form-data; name=\"";
  body_ += name;
  body_ += '"';
}

void MultipartForm::add_text(std::string_view name, std::string_view value) {
  open_part(name);
  body_ += "\r\n\r\n";
  body_ += value;
  body_ += "\r\n";
}

void MultipartForm::add_file(std::string_view name, std::string_view file_name, std::string_view media_type,
                             std::span<const std::uint8_t> bytes) {
  open_part(name);
  body_ += "; filename=\"";
  body_ += file_name;
  body_ += "\"\r\nContent-Type: ";
  body_ += media_type;
  body_ += "\r\n\r\n";
  body_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  body_ += "\r\n";
}

// Moves the body out, so this is the last call that builds the form. The boundary stays, and
// content_type works afterwards too.
std::string MultipartForm::finish() {
  body_ += "--";
  body_ += boundary_;
  body_ += "--\r\n";
  return std::move(body_);
}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

// --- helpers -------------------------------------------------------------------------------

bool is_local_backend_host(const Url& url) {
  if (!url.host) return false;
  const std::string& h = *url.host;
  // The length check turns the prefix test into a full match, so a longer name that merely starts
  // with "localhost" is not local.
  return (h.size() == 9 && ieq_prefix(h, "localhost")) || h == "127.0.0.1";
}

// Refusing control characters keeps line breaks out, so a value cannot start a header line of its
// own. Bytes from 0x7F up are refused too; an empty value passes.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (!((c >= 0x20 && c < 0x7F) || c == '\t')) return false;
  return true;
}

std::string url_for_errors(const Url& url) {
  Url shown = url;
  shown.username.clear();
  shown.password.clear();
  return shown.href(/*exclude_fragment=*/true);
}

// --- the transfer thread -------------------------------------------------------------------

// All transfers of one client run on one libcurl multi handle driven by one thread: libcurl
// shares a connection cache safely only within a multi handle, and this keeps every call's
// connections in one pool (HTTP/2 streams included). Nothing else waits for the network: a
// finished hop hands its result on and the thread goes back to the others.
struct BackendHttpClient::Shared {
  // Created by build and used by the transfer thread; other threads only call curl_multi_wakeup on
  // it.
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mutex;
  // Guarded by mutex. The pointers are not owned: each transfer belongs to its exchange, which its
  // own callback keeps alive.
  std::deque<Transfer*> pending;
  std::atomic<bool> stopping{false};

  // Runs when both the client and the thread have let go, so the multi handle outlives the loop
  // that uses it.
  ~Shared() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void stop() {
    // Also covers a client whose build failed before the thread started, when multi may still be
    // null.
    if (!thread.joinable()) return;
    stopping = true;
    // Without this the loop could sit in its poll for up to a second before it sees the flag.
    curl_multi_wakeup(multi);
    // The last exchange of a client may let go of it on the transfer thread itself, which then
    // ends on its own.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }

  void submit(Transfer* t) {
    {
      std::lock_guard lock(mutex);
      pending.push_back(t);
    }
    // The wake-up is not lost if the thread is busy: the next poll then returns at once.
    curl_multi_wakeup(multi);
  }

  void run() {
    pthread_setname_np(pthread_self(), "murvo-http");
    std::vector<Transfer*> active;
    while (!stopping) {
      std::deque<Transfer*> arrived;
      {
        std::lock_guard lock(mutex);
        // Swapping keeps the lock short and, above all, releases it before any callback runs. A
        // callback may submit the next hop, which takes this same mutex.
        arrived.swap(pending);
      }
      for (Transfer* t : arrived) {
        if (curl_multi_add_handle(multi, t->easy) == CURLM_OK)
          active.push_back(t);
        else
          Transfer::complete(t, CURLE_FAILED_INIT);
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      std::vector<std::pair<Transfer*, CURLcode>> finished;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Both values are copied out first, because removing the handle invalidates msg.
        CURL* easy = msg->easy_handle;
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, easy);
        std::erase_if(active, [&](Transfer* t) {
          if (t->easy != easy) return false;
          finished.emplace_back(t, code);
          return true;
        });
      }
      // Callbacks wait until the message queue is drained and active is updated, since they may
      // destroy their transfer.
      for (auto [t, code] : finished) Transfer::complete(t, code);
      // Sleeps until there is socket activity, a libcurl timer, a wake-up or one second has
      // passed.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Each transfer still held gets its callback even on shutdown; otherwise its exchange would
    // keep itself alive and its caller would wait without an answer.
    for (Transfer* t : active) {
      curl_multi_remove_handle(multi, t->easy);
      Transfer::complete(t, CURLE_ABORTED_BY_CALLBACK);
    }
    // Transfers that were submitted but not yet picked up. An aborted hop ends in finish and does
    // not submit another, so one pass is enough.
    std::deque<Transfer*> left;
    {
      std::lock_guard lock(mutex);
      left.swap(pending);
    }
    for (Transfer* t : left) Transfer::complete(t, CURLE_ABORTED_BY_CALLBACK);
  }
};

// One POST with its redirects. It keeps itself alive through the callback of its current hop.
struct BackendHttpClient::Exchange : std::enable_shared_from_this<Exchange> {
  // Keeps the client, and so its thread, alive until the exchange ends. That is why the last
  // reference can go on the transfer thread.
  std::shared_ptr<BackendHttpClient> client;
  Url url;
  std::optional<std::string> authorization;
  std::string content_type;
  std::shared_ptr<const std::string> body;
  // Asked about each redirect target before it is followed, not about the first URL.
  bool (*allow)(const Url&) = nullptr;
  // Decides where the work after a hop runs; it may move it off the transfer thread.
  StepRunner steps;
  std::function<void(HttpAnswer)> done;
  // One limit for all hops together, fixed when the call is made.
  std::chrono::steady_clock::time_point deadline;
  // Cleared by a redirect that turns the request into a GET, and not set again.
  bool post_body = true;
  int hop = 0;
  std::string shown;  // the current hop's URL as error texts show it
  std::unique_ptr<Transfer> transfer;

  // Taking done out first makes sure the caller is answered at most once. The transfer is
  // destroyed before the answer goes out, so the answer must own its body by then.
  void finish(HttpAnswer answer) {
    auto answer_to = std::move(done);
    done = nullptr;
    transfer.reset();
    if (answer_to) answer_to(std::move(answer));
  }

  std::unexpected<std::string> send_error() const {
    return std::unexpected("error sending request for url (" + shown + ")");
  }

  // Sets up the current hop and hands it to the transfer thread.
  void start_hop() {
    // Turns an exception, such as a failed allocation, into an answer, so that it does not escape
    // into the transfer loop.
    try {
      start_hop_or_finish();
    } catch (...) {
      finish(std::unexpected(std::string("builder error")));
    }
  }

  void start_hop_or_finish() {
    const HttpLimits& limits = client->limits_;
    // Credentials are stripped from the URL libcurl sees; they travel in the Authorization header
    // instead.
    Url target = url;
    target.username.clear();
    target.password.clear();
    const std::string href = target.href(/*exclude_fragment=*/true);
    shown = url_for_errors(url);

    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A timeout of 0 would mean no limit to libcurl, so a spent budget has to end here. With a
    // total of 30 s and 12 s used by earlier hops, this hop gets 18 s.
    if (remaining.count() <= 0) return finish(send_error());

    transfer = std::make_unique<Transfer>();
    Transfer* t = transfer.get();
    t->easy = curl_easy_init();
    if (t->easy == nullptr) return finish(std::unexpected(std::string("builder error")));
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, href.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which does not work in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Redirects are left to hop_finished, which applies allow, the hop limit and the rule for
    // dropping credentials.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // HTTP/2 is tried over TLS only; plain http stays on HTTP/1.1.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(limits.connect, remaining).count()));
    // libcurl takes whole seconds here: an idle limit of 500 ms truncates to 0 and is raised to 1.
    curl_easy_setopt(
        e, CURLOPT_MAXAGE_CONN,
        std::max(1L, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(limits.pool_idle).count())));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Otherwise a proxy's reply to CONNECT would reach on_header and look like a response of the
    // server.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    const ProxyChoice proxy =
        choose_proxy(client->env_proxies_, client->desktop_proxies_, href, url.scheme, url.host.value_or(""));
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str());  // set even when empty: libcurl then reads no environment
    if (!proxy.no_proxy.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);

    t->headers = curl_slist_append(t->headers, "Accept: */*");
    t->headers = curl_slist_append(t->headers, "Expect:");  // no 100-continue round trip for large bodies
    if (authorization) t->headers = curl_slist_append(t->headers, ("Authorization: " + *authorization).c_str());
    if (post_body) {
      t->headers = curl_slist_append(t->headers, ("Content-Type: " + content_type).c_str());
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // libcurl does not copy this data; the exchange's shared body keeps it valid. The explicit
      // size lets zero bytes in a file through.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

    // This reference to self keeps the exchange alive while the hop runs. It forms a cycle with
    // the owned transfer, which complete breaks by moving the callback out.
    t->on_done = [self = shared_from_this()](CURLcode code) {
      self->steps([self, code] {
        try {
          self->hop_finished(code);
        } catch (...) {
          self->finish(self->send_error());
        }
      });
    };
    // Must stay the last step: the hop may finish on the transfer thread before submit returns.
    client->shared_->submit(t);
  }

  void hop_finished(CURLcode code) {
    Transfer& t = *transfer;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // The status is 0 when no response arrived, for example after a failed connection.
    if (status < 100 || status > 999) return finish(send_error());
    if (code != CURLE_OK) {
      // Once the final headers are in, the status is known and is still reported, with an error in
      // place of the body. A failure before that is a send error.
      if (!t.headers_done || status < 200) return finish(send_error());
      return finish(HttpResponse{status, std::unexpected(std::string("request or response body error"))});
    }

    // Other 3xx codes, such as 304, are handed to the caller as they stand.
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || !t.location) return finish(HttpResponse{status, std::move(t.body)});
    // A relative Location is resolved against the URL of the current hop.
    auto next = parse_url(*t.location, &url);
    if (!next) return finish(HttpResponse{status, std::move(t.body)});  // an unusable Location: the reply stands
    if (hop + 1 > kMaxRedirects || !allow(*next))
      return finish(std::unexpected("error following redirect for url (" + shown + ")"));
    // Moving from port 443 to 8443 on the same host is enough to drop the header. It is not
    // restored if a later redirect leads back.
    if (next->scheme != url.scheme || next->host != url.host || next->port_or_default() != url.port_or_default())
      authorization.reset();
    // The next hop becomes a GET without a body. 307 and 308 repeat the POST with the same body.
    if (status == 301 || status == 302 || status == 303) post_body = false;
    url = std::move(*next);
    ++hop;
    // Replaces transfer and so destroys the object behind t, which must not be used after this.
    start_hop();
  }
};

// Environment proxies are read once per client, so later changes are not seen. desktop_proxies is
// a plain pointer and must outlive the client.
BackendHttpClient::BackendHttpClient(HttpLimits limits, platform::ProxyResolver* desktop_proxies)
    : shared_(std::make_shared<Shared>()),
      limits_(limits),
      env_proxies_(EnvironmentProxies::read()),
      desktop_proxies_(desktop_proxies) {}

BackendHttpClient::~BackendHttpClient() { shared_->stop(); }

std::expected<std::shared_ptr<BackendHttpClient>, std::string> BackendHttpClient::build(
    HttpLimits limits, platform::ProxyResolver* desktop_proxies) {
  if (!global_init()) return std::unexpected(std::string("builder error"));
  std::shared_ptr<BackendHttpClient> client(new BackendHttpClient(limits, desktop_proxies));
  Shared& s = *client->shared_;
  s.multi = curl_multi_init();
  if (s.multi == nullptr) return std::unexpected(std::string("builder error"));
  curl_multi_setopt(s.multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(s.multi, CURLMOPT_MAXCONNECTS, 64L);
  try {
    // The thread holds the shared state and not the client. Holding the client would keep its
    // destructor, which stops the thread, from ever running.
    s.thread = std::thread([keep = client->shared_] { keep->run(); });
  } catch (...) {
    return std::unexpected(std::string("builder error"));
  }
  return client;
}

// Starts the exchange and does not wait for the network. When the request is refused or cannot be
// set up, done is called before this returns, on the calling thread.
void BackendHttpClient::post_async(Url start, std::optional<std::string> authorization, std::string content_type,
                                   std::shared_ptr<const std::string> body, bool (*allow)(const Url&), StepRunner steps,
                                   std::function<void(HttpAnswer)> done) {
  if (authorization && !valid_header_value(*authorization)) return done(std::unexpected(std::string("builder error")));
  // Credentials in the URL travel as Basic authorization unless a bearer token is given; either
  // way they never reach libcurl inside the URL.
  if (!authorization && start.has_credentials()) {
    const std::string pair = percent_decode_component(start.username) + ":" + percent_decode_component(start.password);
    // Checked before encoding, because Base64 would hide control characters. For user "a" and
    // password "b" the header value is "Basic YTpi".
    if (!valid_header_value(pair)) return done(std::unexpected(std::string("builder error")));
    authorization = "Basic " + base64_encode({reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()});
  }

  auto exchange = std::make_shared<Exchange>();
  exchange->client = shared_from_this();
  exchange->deadline = std::chrono::steady_clock::now() + limits_.total;
  exchange->url = std::move(start);
  exchange->authorization = std::move(authorization);
  exchange->content_type = std::move(content_type);
  exchange->body = std::move(body);
  exchange->allow = allow;
  exchange->steps = std::move(steps);
  exchange->done = std::move(done);
  // The local reference ends on return; from then on the callback of the submitted hop keeps the
  // exchange alive.
  exchange->start_hop();
}

// Blocks until the answer is there. Steps run directly on the transfer thread, so calling this
// from that thread would wait for itself.
HttpAnswer BackendHttpClient::post(const Url& url, std::optional<std::string> authorization,
                                   std::string_view content_type, std::string_view body, bool (*allow)(const Url&)) {
  std::promise<HttpAnswer> answer;
  auto answered = answer.get_future();
  post_async(
      url, std::move(authorization), std::string(content_type), std::make_shared<const std::string>(body), allow,
      [](std::function<void()> step) { step(); }, [&answer](HttpAnswer a) { answer.set_value(std::move(a)); });
  return answered.get();
}

std::expected<std::shared_ptr<BackendHttpClient>, std::string> backend_http_client() {
  {
    std::lock_guard lock(SHARED_BACKEND_CLIENT.mutex);
    if (SHARED_BACKEND_CLIENT.client) return SHARED_BACKEND_CLIENT.client;
  }
  // Built without the lock, so two first callers may both build one. A failure is not stored, and
  // the next call tries again.
  auto built = BackendHttpClient::build();
  if (!built) return std::unexpected("Could not create HTTP client: " + built.error());
  std::lock_guard lock(SHARED_BACKEND_CLIENT.mutex);
  // The first client stored wins. A losing one is destroyed after the lock is released, as built
  // is declared before lock, so joining its thread holds up nobody else.
  if (!SHARED_BACKEND_CLIENT.client) SHARED_BACKEND_CLIENT.client = std::move(*built);
  return SHARED_BACKEND_CLIENT.client;
}

}  // namespace murvo
