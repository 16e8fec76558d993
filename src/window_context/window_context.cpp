/*
 * Answers which window is in the foreground as a JSON record. get_active_window_context asks the
 * platform for the window, its title and its process path, cleans the bytes, and derives matchedBy
 * and confidence from what it got; serialize then builds the answer. A missing fact becomes null,
 * not an error.
 */
#include "window_context/window_context.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace murvo {
namespace {

Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Window properties are bytes; broken UTF-8 becomes U+FFFD instead of failing the answer.
std::string valid_utf8(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toUTF8String(out);
  return out;
}

}  // namespace

Json ActiveWindowContext::serialize() const {
  Json j = Json::object();
  j["appKey"] = app_key;
  j["matchedBy"] = matched_by;
  j["rawProcess"] = or_null(raw_process);
  j["rawBundle"] = or_null(raw_bundle);
  j["rawTitle"] = or_null(raw_title);
  j["confidence"] = confidence;
  return j;
}

std::optional<std::string> process_file_name(const std::string& path) {
  // Both separators count: "C:\Apps\Foo.EXE" gives "foo.exe". A path ending in a separator leaves
  // an empty name, so none.
  auto cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty()) return std::nullopt;
  std::string lower;
  // The root locale keeps the key the same for every user; Turkish rules would turn "I" into a
  // dotless i.
  icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(lower);
  return lower;
}

CommandResult get_active_window_context(App& app) {
  auto& foreground = *app.platform.foreground;
  auto window = foreground.foreground_window();
  if (!window || *window == 0) return ActiveWindowContext::unknown().serialize();

  ActiveWindowContext context;
  if (auto title = foreground.window_title(*window); title && !title->empty()) context.raw_title = valid_utf8(*title);
  if (auto path = foreground.window_process_path(*window); path && !path->empty())
    context.raw_process = process_file_name(valid_utf8(*path));

  if (context.raw_process) {
    context.matched_by = "process";
    context.confidence = "high";
  } else {
    // Also set when there is no title; only the "low" confidence tells that case apart.
    context.matched_by = "title";
    context.confidence = context.raw_title ? "medium" : "low";
  }
  return context.serialize();
}

}  // namespace murvo
