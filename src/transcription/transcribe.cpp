/*
 * Sends one recorded dictation to the backend and turns the reply into the command's answer. The
 * callback form of transcribe_audio checks the arguments, builds the multipart body, gets a client
 * and hands the exchange to post_async; when that answers, read_reply maps the status and body to
 * a result and writes the clipboard if asked. The promise form wraps it for callers that wait, and
 * the transcribe_microphone_audio pair adds the app's clipboard, shared client and work ticket.
 * Input is checked before the client is asked for, so a refused argument causes no network
 * traffic. Each path ends in one answer to `done`.
 */
#include "transcription/transcribe.h"

#include <unicode/uchar.h>

#include <array>
#include <future>

#include "common/base64.h"
#include "transcription/records.h"

namespace murvo {
namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Decodes one scalar value at `i` (input is well-formed UTF-8 from the JSON reader; a stray byte
// counts as itself) and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // The lead byte gives the length, and a sequence that would run past the end falls back to one
  // byte, so `i` never passes the end. Example: C3 A9 has length 2, C3 & 1F is 3, and (3 << 6) |
  // 29 gives E9 (all hex). `i` must be below the size on entry.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The code points with the Unicode White_Space property. Zero-width space (U+200B) and the byte
// order mark (U+FEFF) do not have it, so trimming leaves them in place.
bool unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The characters of an HTTP token, which media types and parameter names are made of. Blanks,
// quotes, '/', ';' and '=' are outside the set, so a run of tchar stops at each separator.
bool tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.': case '^':
    case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

struct Reason {
  long code;
  std::string_view phrase;
};
// No 2xx entries: read_reply asks for a text only when the status lies outside 200 to 299.
constexpr Reason kReasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
    {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
    {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"},
    {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"},
    {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// Scans forward only, since code points vary in length. The first loop skips leading blanks; the
// second moves `last` past each non-blank, so inner blanks stay. For " a b " first is 1 and last
// is 4, giving "a b"; an all-blank text leaves both at the end and gives an empty string.
std::string trim_unicode(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    std::size_t next = first;
    if (!unicode_white_space(next_code_point(text, next))) break;
    first = next;
  }
  std::size_t last = first;  // end of the last non-blank code point
  for (std::size_t i = first; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (!unicode_white_space(c)) last = i;
  }
  return std::string(text.substr(first, last - first));
}

// Used twice: on the configured base URL, and by the HTTP client on each redirect target, so a
// redirect cannot lead to a URL that the setting itself would not be allowed to name.
bool backend_url_allowed(const Url& url) {
  return url.scheme == "https" || (url.scheme == "http" && is_local_backend_host(url));
}

std::expected<void, std::string> validate_backend_url(std::string_view base) {
  auto url = parse_url(base);
  if (!url) return fail("Backend URL is not a valid URL.");
  if (!backend_url_allowed(*url)) return fail("Backend URL must use https:// (http is only allowed for localhost).");
  return {};
}

// Reduces the backend's free text to a short code for the error message. Letters, numbers and
// underscores stay, everything else is dropped: "quota exceeded!" becomes "quotaexceeded". The
// limit of 60 counts kept code points, not bytes, and dropped ones do not use it up.
std::string sanitize_error_detail(std::string_view detail) {
  std::string out;
  int taken = 0;
  for (std::size_t i = 0; i < detail.size() && taken < 60;) {
    const std::size_t at = i;
    const char32_t c = next_code_point(detail, i);
    const auto cp = static_cast<UChar32>(c);
    const auto type = u_charType(cp);
    if (c == '_' || u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
        type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) {
      // Copies the source bytes of the code point, so a multi-byte letter is taken whole and the
      // limit cannot split it.
      out.append(detail.substr(at, i - at));
      ++taken;
    }
  }
  return out;
}

// For example 404 gives "404 Not Found", and a code outside the table, such as 599, gives "599
// <unknown status code>".
std::string http_status_text(long status) {
  for (const auto& r : kReasons)
    if (r.code == status) return std::to_string(status) + " " + std::string(r.phrase);
  return std::to_string(status) + " <unknown status code>";
}

// Matches anywhere in the type, so "audio/wav" and "audio/x-wav" both give the wav name. Whatever
// matches neither test, the empty type included, gets the webm name, in line with the "audio/webm"
// default in transcribe_audio.
std::string audio_file_name(std::string_view mime_type) {
  if (mime_type.find("wav") != std::string_view::npos) return "microphone.wav";
  if (mime_type.find("mp4") != std::string_view::npos) return "microphone.m4a";
  return "microphone.webm";
}

// One pass over type "/" subtype and then parameters, with `i` at the next unread byte.
// "audio/webm;codecs=opus" stops at '/' (5), at ';' (10) and at '=' (17), then reads the value to
// the end. A blank before the first ';' is refused; blanks after it are skipped.
bool valid_media_type(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n && tchar(at(i))) ++i;
  if (i == 0 || i >= n || s[i] != '/') return false;
  const std::size_t sub = ++i;
  while (i < n && tchar(at(i))) ++i;
  if (i == sub) return false;
  if (i == n) return true;
  if (s[i] != ';') return false;
  ++i;
  while (i < n) {
    if (s[i] == ' ') {  // blanks before a parameter name
      ++i;
      continue;
    }
    const std::size_t name = i;
    while (i < n && tchar(at(i))) ++i;
    if (i >= n || s[i] != '=' || i == name) return false;
    ++i;
    if (i < n && s[i] == '"') {
      ++i;
      const std::size_t open = i;
      while (i < n && !(s[i] == '"' && i > open)) {
        // Control bytes, CR and LF among them, are refused because the accepted type is handed on
        // to the form as the file part's media type.
        if (at(i) < 0x20 || at(i) == 0x7F) return false;
        ++i;
      }
      if (i >= n) return false;
      // After the closing quote only blanks may follow, up to the end or the ';' that starts the
      // next parameter.
      ++i;
      while (i < n && s[i] == ' ') ++i;
      if (i < n) {
        if (s[i] != ';') return false;
        ++i;
      }
    } else {
      const std::size_t value = i;
      while (i < n && tchar(at(i))) ++i;
      if (i < n) {
        if (s[i] != ';' || i == value) return false;
        ++i;
      }
    }
  }
  return true;
}

namespace {

// Steps 11 to 14: the reply read, the clipboard written, the record filled.
CommandResult read_reply(platform::Clipboard& clipboard, ClipboardLeft* left, bool copy_to_clipboard,
                         HttpAnswer response) {
  // No status arrived at all: the client's own error text is passed on.
  if (!response) return fail("Transcription request failed: " + response.error());

  // The detail is optional extra. A body that broke off, is not valid JSON or has no detail still
  // reports the status alone. With the detail "model_busy", a 503 reads "Transcription failed (503
  // Service Unavailable)", a dash and then "model_busy".
  if (response->status < 200 || response->status > 299) {
    std::optional<std::string> detail;
    if (response->body) {
      if (auto reply = BackendErrorResponse::deserialize(*response->body)) detail = std::move(reply->detail);
    }
    const std::string code = detail ? sanitize_error_detail(*detail) : std::string();
    std::string text = "Transcription failed (" + http_status_text(response->status) + ")";
    if (!code.empty()) text += " \u2014 " + code;
    return fail(std::move(text));
  }

  if (!response->body) return fail("Could not parse backend transcription response: " + response->body.error());
  auto reply = BackendTranscriptionResponse::deserialize(*response->body);
  if (!reply) return fail("Could not parse backend transcription response: error decoding response body");

  // Must run before the text is moved into the result below. A failed write fails the whole
  // command, so `copied` can simply repeat the request flag further down. `left` may be null, and
  // then nothing is remembered.
  if (copy_to_clipboard) {
    if (auto written = clipboard.write_text(reply->text); !written)
      return fail("Could not copy to clipboard: " + written.error());
    if (left) left->remember(reply->text);
  }

  TranscriptionResult result;
  result.text = std::move(reply->text);
  result.provider = reply->provider.value_or("murvo-backend");
  result.copied = copy_to_clipboard;
  if (reply->warnings) result.warnings = std::move(*reply->warnings);
  // The backend's warnings come first, then the privacy notice on every success, then the
  // clipboard notice when the text was copied.
  result.warnings.emplace_back(PRIVACY_NOTICE);
  if (copy_to_clipboard) result.warnings.emplace_back(CLIPBOARD_NOTICE);
  result.detected_language = std::move(reply->detected_language);
  // An incomplete receipt does not fail the transcription; it normalizes to nothing and is written
  // as null.
  if (!reply->privacy_receipt.is_null()) result.privacy_receipt = normalize_privacy_receipt(reply->privacy_receipt);
  result.timings = std::move(reply->timings);
  return result.to_json();
}

}  // namespace

// Failures found before post_async call `done` directly, on the calling thread, before this
// function returns. Later answers arrive through `steps`, so `clipboard` and `left` must outlive
// the exchange; `client_source` is used only during the call.
void transcribe_audio(platform::Clipboard& clipboard, ClipboardLeft* left, TranscribeArgs args,
                      const ClientSource& client_source, StepRunner steps, CommandReply done) {
  // Trailing slashes go because the path appended below starts with one: "host//" becomes "host".
  // A setting made only of blanks or slashes counts as not set.
  std::string base = trim_unicode(args.backend_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return done(fail("Set the Murvo backend URL"));
  if (auto valid = validate_backend_url(base); !valid) return done(fail(valid.error()));

  auto audio = base64_decode_strict(args.audio_base64);
  // Swapping with a temporary gives the memory back at once, where clear() may keep it; otherwise
  // the base64 text and the decoded audio would both stay in memory.
  std::string().swap(args.audio_base64);  // the text is not needed any longer
  if (!audio) return done(fail("Invalid audio payload: " + audio.error()));

  const std::string file_name = audio_file_name(args.mime_type);
  const std::string media_type = args.mime_type.empty() ? std::string("audio/webm") : args.mime_type;
  // Has to pass before add_file below, which receives the type as it stands.
  if (!valid_media_type(media_type)) return done(fail("Invalid audio mime type: builder error"));

  MultipartForm form;
  // Reserved up front so that the buffer need not grow and be copied again once it holds the
  // audio.
  form.reserve(audio->size() + args.mode.size() + args.target_language.size() + 1024 +
               (args.custom_dictionary ? args.custom_dictionary->size() : 0));
  form.add_text("mode", args.mode);
  form.add_text("target_language", args.target_language);
  form.add_text("source", "desktop");
  form.add_file("file", file_name, media_type, *audio);
  // The form has its own copy of the audio in its body by now, so this one is released before the
  // request starts.
  std::vector<std::uint8_t>().swap(*audio);
  if (args.input_language) {
    if (auto v = trim_unicode(*args.input_language); !v.empty()) form.add_text("input_language", v);
  }
  if (args.custom_dictionary) {
    if (auto v = trim_unicode(*args.custom_dictionary); !v.empty()) form.add_text("custom_dictionary", v);
  }
  // A blank model and "auto" both leave the field out of the form.
  if (args.transcription_model) {
    if (auto v = trim_unicode(*args.transcription_model); !v.empty() && v != "auto")
      form.add_text("transcription_model", v);
  }
  if (args.store_history) form.add_text("store_history", "true");
  std::string content_type = form.content_type();
  // Shared ownership, because the exchange outlives this call and a 307 or 308 redirect sends the
  // same bytes again.
  auto body = std::make_shared<const std::string>(form.finish());

  // Asked for last, since the shared client is built on first use: refused input never triggers
  // that.
  auto client = client_source();
  if (!client) return done(fail(client.error()));

  // libcurl gets the standard's serialisation of base + path, which must still name the same
  // scheme and host that passed the rule above.
  const auto base_url = parse_url(base);
  auto url = parse_url(base + "/api/desktop/transcribe");
  if (!url || !base_url || url->scheme != base_url->scheme || url->host != base_url->host)
    return done(fail("Transcription request failed: builder error"));
  // A blank token leaves the optional empty, so no "Bearer " header without a token is sent.
  std::optional<std::string> authorization;
  if (auto token = trim_unicode(args.auth_token); !token.empty()) authorization = "Bearer " + token;

  (*client)->post_async(std::move(*url), std::move(authorization), std::move(content_type), std::move(body),
                        &backend_url_allowed, std::move(steps),
                        [&clipboard, left, copy = args.copy_to_clipboard, done = std::move(done)](HttpAnswer response) {
                          CommandResult result;
                          // An exception while the reply is read becomes an error answer, so the
                          // caller still hears back. `done` is called outside the try, so an
                          // exception of its own cannot lead to a second answer.
                          try {
                            result = read_reply(clipboard, left, copy, std::move(response));
                          } catch (const std::exception& e) {
                            result = fail(std::string("internal error: ") + e.what());
                          }
                          done(std::move(result));
                        });
}

// Blocks until the answer is set, which is why the callback may refer to the local promise. Early
// failures set it before get() is reached. The steps run on the client's transfer thread, so
// calling this from there would wait for itself.
CommandResult transcribe_audio(platform::Clipboard& clipboard, TranscribeArgs args, const ClientSource& client_source,
                               ClipboardLeft* left) {
  std::promise<CommandResult> answer;
  auto answered = answer.get_future();
  transcribe_audio(
      clipboard, left, std::move(args), client_source, [](std::function<void()> step) { step(); },
      [&answer](CommandResult r) { answer.set_value(std::move(r)); });
  return answered.get();
}

void transcribe_microphone_audio(App& app, TranscribeArgs args, CommandReply done) {
  // Under way until its answer goes out (or the answer is dropped unsent).
  auto ticket = std::make_shared<WorkInProgress::Ticket>(app.work.begin());
  // The ticket ends before the answer goes out, so whoever acts on the answer no longer finds this
  // work under way. `app` is captured by reference in the step runner below and must outlive the
  // exchange.
  CommandReply answer = [ticket, done = std::move(done)](CommandResult result) {
    ticket->end();
    done(std::move(result));
  };
  // Only the steps before and after the network run on the workers; the exchange itself waits
  // on the client's transfer thread, so hung backends hold no worker.
  transcribe_audio(
      *app.platform.clipboard, &app.clipboard_left, std::move(args), backend_http_client,
      [&app](std::function<void()> step) { app.runtime.spawn(std::move(step)); }, std::move(answer));
}

// The waiting form: the ticket is a local, so the work counts as under way until the answer is
// ready and this call returns.
CommandResult transcribe_microphone_audio(App& app, TranscribeArgs args) {
  auto ticket = app.work.begin();
  return transcribe_audio(*app.platform.clipboard, std::move(args), backend_http_client, &app.clipboard_left);
}

}  // namespace murvo
