/*
 * Takes a page's call, a command name with JSON arguments, to the C++ function behind it and sends
 * the result back through the responder. dispatch_call sends "plugin:" names to the plugin code
 * after the access check and hands other names to invoke_handler. That looks up the name's row in
 * a constant table and runs it inline or as a task on the run time, as the row's mode says.
 * run_command then decodes the arguments in the order of the row's specs, so a body reads them by
 * index, and calls the one body the row holds. The table never changes, so threads share it
 * without a lock.
 */
#include "app/dispatcher.h"

#include <array>
#include <cstdio>
#include <limits>

#include "app/plugins.h"

namespace murvo {
namespace {

using A = ArgSpec;
using K = ArgKind;
constexpr CommandMode S = CommandMode::sync;
constexpr CommandMode X = CommandMode::async;

// The rows below keep spans into these arrays, not copies, so the arrays need static storage. An
// entry's position is the index its body uses: the first is d[0].
constexpr std::array<A, 0> kNone{};
constexpr std::array kText{A{"text", K::string}};
constexpr std::array kRecording{A{"recording", K::boolean}};
constexpr std::array kPhase{A{"phase", K::string}};
constexpr std::array kConfiguredHotkey{A{"configuredHotkey", K::string}};
constexpr std::array kToken{A{"token", K::string}};
// The order here is a contract with the transcribe_microphone_audio row, which reads by position:
// inputLanguage is d[3], copyToClipboard d[5], storeHistory d[6]. Swapping two entries of the same
// kind would still compile and decode, but each value would land in the other's field.
constexpr std::array kTranscribe{
    A{"audioBase64", K::string},       A{"mimeType", K::string},           A{"mode", K::string},
    A{"inputLanguage", K::optional_string}, A{"targetLanguage", K::string}, A{"copyToClipboard", K::boolean},
    A{"storeHistory", K::boolean},     A{"backendUrl", K::string},         A{"authToken", K::string},
    A{"customDictionary", K::optional_string}, A{"transcriptionModel", K::optional_string}};
constexpr std::array kTransformed{A{"transformed", K::string}};
constexpr std::array kPrevious{A{"previous", K::optional_string}};
constexpr std::array kAccelerator{A{"accelerator", K::string}};
constexpr std::array kPassphrase{A{"passphrase", K::string}};
constexpr std::array kImport{A{"blobBase64", K::string}, A{"passphrase", K::string}};
constexpr std::array kId{A{"id", K::integer}};

// These helpers rely on the kind check made during decoding: get_ref throws if the value is not a
// string. Only a value declared optional_string may be null, so it has to go through opt or
// take_opt.
OptString opt(const Json& v) { return v.is_null() ? OptString{} : OptString{v.get<std::string>()}; }
// Returns a reference into the decoded arguments, valid only while they live. That suits a body
// that finishes before it returns; one that answers later uses take to own the text.
const std::string& str(const Json& v) { return v.get_ref<const std::string&>(); }
std::string take(Json& v) { return std::move(v.get_ref<std::string&>()); }
OptString take_opt(Json& v) { return v.is_null() ? OptString{} : OptString{take(v)}; }
using D = CommandArgs;

// A lambda's parameters choose the CommandSpec constructor: two make a plain body, three a
// deferred one, four one that also gets the calling page. The size must be changed with the rows:
// too many do not fit, and too few do not compile because CommandSpec has no default constructor.
constexpr std::array<CommandSpec, 37> kTable{{
    {"murvo_restart_app", S, kNone, [](App& a, const D&) { return murvo_restart_app(a); }},
    {"murvo_set_tray_tooltip", X, kText, [](App& a, const D& d) { return murvo_set_tray_tooltip(a, str(d[0])); }},
    {"murvo_set_tray_recording", X, kRecording,
     [](App& a, const D& d) { return murvo_set_tray_recording(a, *a.tray_blink, a.tray_blink, d[0].get<bool>()); }},
    {"murvo_show_preview_window", X, kText,
     [](App& a, const D& d) { return murvo_show_preview_window(a, a.pending_preview, str(d[0])); }},
    {"murvo_hide_preview_window", S, kNone, [](App& a, const D&) { return murvo_hide_preview_window(a); }},
    {"murvo_take_preview_text", S, kNone, [](App& a, const D&) { return murvo_take_preview_text(a, a.pending_preview); }},
    {"murvo_show_recording_indicator", X, kNone,
     [](App& a, const D&) { return murvo_show_recording_indicator(a, a.indicator_phase); }},
    {"murvo_set_recording_indicator_phase", X, kPhase,
     [](App& a, const D& d) { return murvo_set_recording_indicator_phase(a, a.indicator_phase, str(d[0])); }},
    {"murvo_hide_recording_indicator", S, kNone,
     [](App& a, const D&) { return murvo_hide_recording_indicator(a, a.indicator_phase); }},
    // asynchronous: its lookups wait on the session bus (tray host, credential store)
    {"get_desktop_integration_state", X, kConfiguredHotkey,
     [](App& a, const D& d) { return get_desktop_integration_state(a, *a.active_hotkey, str(d[0])); }},
    {"murvo_secure_session_load", S, kNone, [](App& a, const D&) { return murvo_secure_session_load(a); }},
    {"murvo_secure_session_save", S, kToken, [](App& a, const D& d) { return murvo_secure_session_save(a, str(d[0])); }},
    {"murvo_secure_session_clear", S, kNone, [](App& a, const D&) { return murvo_secure_session_clear(a); }},
    {"transcribe_microphone_audio", X, kTranscribe,
     [](App& a, D& d, CommandReply done) {
       // The strings are moved, so d holds only emptied values afterwards and must not be read
       // again.
       TranscribeArgs t{take(d[0]),       take(d[1]), take(d[2]), take_opt(d[3]), take(d[4]),     d[5].get<bool>(),
                        d[6].get<bool>(), take(d[7]), take(d[8]), take_opt(d[9]), take_opt(d[10])};
       transcribe_microphone_audio(a, std::move(t), std::move(done));
     }},
    {"paste_into_active_window", X, kText,
     [](App& a, D& d, CommandReply done) { paste_text(a, take(d[0]), std::move(done)); }},
    {"selection_transform_snapshot_clipboard", S, kNone,
     [](App& a, const D&) { return selection_transform_snapshot_clipboard(a); }},
    {"selection_transform_read_selection", X, kNone,
     [](App& a, const D&) { return selection_transform_read_selection(a); }},
    {"selection_transform_paste", X, kTransformed,
     [](App& a, D& d, CommandReply done) { paste_text(a, take(d[0]), std::move(done)); }},
    {"selection_transform_restore_clipboard", X, kPrevious,
     [](App& a, const D& d) { return selection_transform_restore_clipboard(a, opt(d[0])); }},
    {"register_global_hotkey", S, kAccelerator,
     [](App& a, const D& d) { return register_global_hotkey(a, *a.active_hotkey, str(d[0])); }},
    {"unregister_global_hotkey", S, kNone, [](App& a, const D&) { return unregister_global_hotkey(a, *a.active_hotkey); }},
    {"register_selection_transform_hotkey", S, kAccelerator,
     [](App& a, const D& d) { return register_selection_transform_hotkey(a, *a.active_hotkey, str(d[0])); }},
    {"unregister_selection_transform_hotkey", S, kNone,
     [](App& a, const D&) { return unregister_selection_transform_hotkey(a, *a.active_hotkey); }},
    {"get_active_window_context", S, kNone, [](App& a, const D&) { return get_active_window_context(a); }},
    {"murvo_check_for_update", X, kNone, [](App& a, const D&) { return murvo_check_for_update(a); }},
    {"murvo_install_update", X, kNone, [](App& a, const D&) { return murvo_install_update(a); }},
    {"list_meetings", S, kNone, [](App& a, const D&) { return list_meetings(a); }},
    {"start_meeting_capture", S, kNone, [](App& a, const D&) { return start_meeting_capture(a); }},
    {"stop_meeting_capture", S, kNone, [](App& a, const D&) { return stop_meeting_capture(a); }},
    {"meeting_capture_status", S, kNone, [](App& a, const D&) { return meeting_capture_status(a); }},
    {"speaker_memory_export", S, kPassphrase, [](App& a, const D& d) { return speaker_memory_export(a, str(d[0])); }},
    {"speaker_memory_import", S, kImport,
     [](App& a, const D& d) { return speaker_memory_import(a, str(d[0]), str(d[1])); }},
    {"style_corpus_status", S, kNone, [](App& a, const D&) { return style_corpus_status(a); }},
    {"style_corpus_forget", S, kNone, [](App& a, const D&) { return style_corpus_forget(a); }},
    {"murvo_microphone_open", X, kNone,
     [](App& a, const CallingPage& caller, D&, CommandReply done) {
       // The caller reference points into the spawned task, which can end before a late answer is
       // given. Whatever is needed after this body returns has to be copied.
       murvo_microphone_open(a, caller, std::move(done));
     }},
    {"murvo_microphone_drain", X, kId,
     [](App& a, const D& d) { return murvo_microphone_drain(a, d[0].get<std::int64_t>()); }},
    {"murvo_microphone_close", X, kId,
     [](App& a, const D& d) { return murvo_microphone_close(a, d[0].get<std::int64_t>()); }},
}};

// A name is looked up by exact bytes: two rows with one name would leave the second unreachable.
consteval bool names_unique() {
  // Compares each pair once, 666 pairs for 37 rows, and only at compile time.
  for (std::size_t i = 0; i < kTable.size(); ++i)
    for (std::size_t j = i + 1; j < kTable.size(); ++j)
      if (kTable[i].name == kTable[j].name) return false;
  return true;
}
static_assert(names_unique(), "two command rows share a name");

// Lengths of the shortest and longest names in the table: "list_meetings" has 13 characters,
// "selection_transform_snapshot_clipboard" 38. Adding a name outside this range means changing
// these: a shorter one would never be found, a longer one would index past the end of the groups.
constexpr std::size_t kMinName = 13;
constexpr std::size_t kMaxName = 38;

// Names grouped by length, built once.
struct LengthIndex {
  std::array<std::vector<const CommandSpec*>, kMaxName + 1> groups;
  LengthIndex() {
    for (const auto& spec : kTable) groups[spec.name.size()].push_back(&spec);
  }
};

const LengthIndex& length_index() {
  // Built on the first lookup; the language makes concurrent first callers wait until it is
  // complete. The stored pointers stay valid because kTable lives as long as the program.
  static const LengthIndex index;
  return index;
}

// Words the "invalid type" errors. The number 5 given for a string argument reads "invalid type:
// integer `5`, expected a string"; text is shown quoted and escaped as JSON.
std::string json_type_phrase(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Decodes, runs and answers; no exception leaves it.
void run_command(App& app, const CommandSpec& spec, const CallingPage& caller, Json args,
                 const platform::Responder& respond) {
  try {
    CommandArgs decoded;
    decoded.reserve(spec.args.size());
    // Stops at the first argument that fails, so the error names the earliest bad one in spec
    // order and the body never runs with a partial list.
    for (const auto& arg : spec.args) {
      auto value = take_argument(spec.name, arg, args);
      if (!value) {
        respond(std::unexpected(value.error()));
        return;
      }
      decoded.push_back(std::move(*value));
    }
    args = Json();  // keys no argument uses
    // Each constructor sets exactly one of the three body pointers, so after these two tests body
    // is the one that is set. A deferred body gets its own copy of the responder and may return
    // before it answers. The handlers below catch only what it throws before returning, so later
    // failures must be reported through that copy.
    if (spec.deferred != nullptr) {
      spec.deferred(app, decoded, respond);
      return;
    }
    if (spec.from_page != nullptr) {
      spec.from_page(app, caller, decoded, respond);
      return;
    }
    auto result = spec.body(app, decoded);
    // murvo_restart_app answers nothing: the process is replaced (or the error is reported).
    if (spec.name == "murvo_restart_app" && result.has_value()) return;
    respond(std::move(result));
  } catch (const std::exception& e) {
    respond(std::unexpected(std::string("internal error: ") + e.what()));
  } catch (...) {
    respond(std::unexpected(std::string("internal error: unknown exception")));
  }
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  // Must come before the indexing, as groups has no slot beyond kMaxName. A length in range that
  // no row has, such as 14, finds an empty group and also ends in nullptr.
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  for (const CommandSpec* spec : length_index().groups[name.size()])
    if (spec->name == name) return spec;
  return nullptr;
}

namespace {

// The argument's value in `args`, nullptr for an absent or null optional string, or the error.
template <class J>  // Json or const Json
std::expected<J*, std::string> find_argument(std::string_view command, const ArgSpec& spec, J& args) {
  auto prefix = [&] { return "invalid args `" + std::string(spec.key) + "` for command `" + std::string(command) + "`: "; };
  J* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(std::string(spec.key));
    if (it != args.end()) value = &*it;
  }
  if (spec.kind == ArgKind::optional_string) {
    if (value == nullptr || value->is_null()) return static_cast<J*>(nullptr);
    if (value->is_string()) return value;
    return std::unexpected(prefix() + "invalid type: " + json_type_phrase(*value) + ", expected a string");
  }
  if (value == nullptr)
    return std::unexpected(prefix() + "command " + std::string(command) + " missing required key " + std::string(spec.key));
  // A required key that is present but null gets past the missing-key test and fails here as
  // "invalid type: null".
  if (spec.kind == ArgKind::string && !value->is_string())
    return std::unexpected(prefix() + "invalid type: " + json_type_phrase(*value) + ", expected a string");
  if (spec.kind == ArgKind::boolean && !value->is_boolean())
    return std::unexpected(prefix() + "invalid type: " + json_type_phrase(*value) + ", expected a boolean");
  if (spec.kind == ArgKind::integer) {
    // A number stored as floating point is refused even when whole, so 3.0 is not accepted for 3.
    if (!value->is_number_integer())
      return std::unexpected(prefix() + "invalid type: " + json_type_phrase(*value) + ", expected i64");
    // Non-negative integers are parsed as unsigned, so 9223372036854775808, one above the i64
    // maximum, passes the test above. Without this check the body's get<std::int64_t>() would turn
    // it negative.
    if (value->is_number_unsigned() &&
        value->template get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(prefix() + "invalid value: " + json_type_phrase(*value) + ", expected i64");
  }
  return value;
}

}  // namespace

std::expected<Json, std::string> decode_argument(std::string_view command, const ArgSpec& spec, const Json& args) {
  auto found = find_argument(command, spec, args);
  if (!found) return std::unexpected(std::move(found.error()));
  return *found == nullptr ? Json(nullptr) : **found;
}

std::expected<Json, std::string> take_argument(std::string_view command, const ArgSpec& spec, Json& args) {
  auto found = find_argument(command, spec, args);
  if (!found) return std::unexpected(std::move(found.error()));
  // Moving leaves null under the key in args, so the same key cannot be taken twice.
  // decode_argument copies instead and leaves args intact.
  return *found == nullptr ? Json(nullptr) : std::move(**found);
}

bool invoke_handler(App& app, platform::InvokeRequest request, const platform::Responder& respond) {
  const CommandSpec* spec = find_command(request.cmd);
  if (spec == nullptr) return false;
  CallingPage caller{std::move(request.window), request.page};
  if (spec->mode == CommandMode::sync) {
    run_command(app, *spec, caller, std::move(request.args), respond);
  } else {
    // The task may run after this function has returned, so it owns the caller, the arguments and
    // a copy of the responder. app is held by reference and has to outlive the task; spec points
    // into the static table. The lambda is mutable so that args can be moved on.
    app.runtime.spawn([&app, spec, caller = std::move(caller), args = std::move(request.args), respond]() mutable {
      run_command(app, *spec, caller, std::move(args), respond);
    });
  }
  // True means the command was found, not that it has finished or been answered.
  return true;
}

std::string not_found_error(std::string_view name) { return "command " + std::string(name) + " not found"; }

void dispatch_call(App& app, platform::InvokeRequest request, platform::Responder respond) {
  if (request.cmd.starts_with("plugin:")) {
    if (!command_allowed(app.context, request.cmd, request.window)) {
      respond(std::unexpected("Command " + request.cmd + " not allowed by ACL"));
      return;
    }
    run_plugin_command(app, request, respond);
    return;
  }
  // Copied first because the request is moved away even when no command matches, and the error
  // still needs the name.
  std::string name = request.cmd;
  if (!invoke_handler(app, std::move(request), respond)) respond(std::unexpected(not_found_error(name)));
}

}  // namespace murvo
