#pragma once
// The transcription command: one recording, as Base64, sent to the Murvo backend as a multipart
// upload; the reply's text comes back as a TranscriptionResult (and optionally on the clipboard).
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "common/url.h"
#include "platform/clipboard.h"
#include "transcription/backend_client.h"

namespace murvo {

inline constexpr std::string_view PRIVACY_NOTICE =
    "Microphone audio is sent to your configured Murvo backend, not directly to OpenAI from the desktop app.";
inline constexpr std::string_view CLIPBOARD_NOTICE = "Clipboard content may be readable by other local applications.";

// https for any host; http only for a local host. The error is the user's sentence.
std::expected<void, std::string> validate_backend_url(std::string_view base);
// The rule above on a parsed URL (also applied to every redirect target).
bool backend_url_allowed(const Url& url);

// Letters (Unicode Alphabetic), numbers (Nd, Nl, No) and "_" of the detail, at most 60 of them.
std::string sanitize_error_detail(std::string_view detail);

// "429 Too Many Requests"; "599 <unknown status code>" for a code without a reason phrase.
std::string http_status_text(long status);

// Leading and trailing Unicode white space removed.
std::string trim_unicode(std::string_view text);

// "microphone.wav" when the type contains "wav", "microphone.m4a" when it contains "mp4" (what
// WebKitGTK records), otherwise "microphone.webm".
std::string audio_file_name(std::string_view mime_type);

// type "/" subtype, then optional ";" parameters (token or quoted values).
bool valid_media_type(std::string_view text);

using ClientSource = std::function<std::expected<std::shared_ptr<BackendHttpClient>, std::string>()>;

// The command body with its clipboard and client given (tests shrink the client's time limits).
// Returns once the request is under way; `done` runs once, through `steps` when the exchange
// took place (the reply read and the clipboard write), else on the calling thread. A text copied
// is remembered in `left` (when given) as what our last clipboard step left there.
void transcribe_audio(platform::Clipboard& clipboard, ClipboardLeft* left, TranscribeArgs args,
                      const ClientSource& client, StepRunner steps, CommandReply done);
// The same, waited for on the calling thread (tests and benchmarks).
CommandResult transcribe_audio(platform::Clipboard& clipboard, TranscribeArgs args, const ClientSource& client,
                               ClipboardLeft* left = nullptr);

}  // namespace murvo
