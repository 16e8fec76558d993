#pragma once
// The bodies of the application's 37 commands. Each subsystem defines its own in its folder;
// the dispatcher (dispatcher.cpp) decodes the arguments and calls them.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace murvo {

using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;
using OptString = std::optional<std::string>;
// Answers a command that finishes later, from whichever thread its work ends on; once.
using CommandReply = std::function<void(CommandResult)>;
// The page a call came from: the calling window and the number of its page load there
// (platform::Window::page). Only what a page owns, its microphones, looks at it.
struct CallingPage {
  std::string window;
  std::uint64_t page = 0;
};

// Application core
CommandResult murvo_restart_app(App& app);
CommandResult murvo_set_tray_tooltip(App& app, const std::string& text);
CommandResult murvo_set_tray_recording(App& app, TrayBlinkState& state, std::shared_ptr<TrayBlinkState> ref, bool recording);
CommandResult murvo_show_preview_window(App& app, PendingPreviewText& state, const std::string& text);
CommandResult murvo_hide_preview_window(App& app);
CommandResult murvo_take_preview_text(App& app, PendingPreviewText& state);
CommandResult murvo_show_recording_indicator(App& app, std::shared_ptr<IndicatorPhaseState> state);
CommandResult murvo_set_recording_indicator_phase(App& app, std::shared_ptr<IndicatorPhaseState> state,
                                                  const std::string& phase);
CommandResult murvo_hide_recording_indicator(App& app, std::shared_ptr<IndicatorPhaseState> state);
CommandResult get_desktop_integration_state(App& app, ActiveHotkey& state, const std::string& configured_hotkey);
CommandResult murvo_secure_session_load(App& app);
CommandResult murvo_secure_session_save(App& app, const std::string& token);
CommandResult murvo_secure_session_clear(App& app);

// Dictation and text output
struct TranscribeArgs {
  std::string audio_base64;
  std::string mime_type;
  std::string mode;
  OptString input_language;
  std::string target_language;
  bool copy_to_clipboard = false;
  bool store_history = false;
  std::string backend_url;
  std::string auth_token;
  OptString custom_dictionary;
  OptString transcription_model;
};
// Answers through `done` when the backend has; no thread waits for the exchange meanwhile.
void transcribe_microphone_audio(App& app, TranscribeArgs args, CommandReply done);
// The same, waited for on the calling thread (tests and benchmarks).
CommandResult transcribe_microphone_audio(App& app, TranscribeArgs args);
// Answers through `done` after the keystroke; its wait is a timer and the keystroke runs on the
// blocking pool.
void paste_text(App& app, std::string text, CommandReply done);
CommandResult selection_transform_snapshot_clipboard(App& app);
CommandResult selection_transform_read_selection(App& app);
CommandResult selection_transform_restore_clipboard(App& app, const OptString& previous);
CommandResult register_global_hotkey(App& app, ActiveHotkey& state, const std::string& accelerator);
CommandResult unregister_global_hotkey(App& app, ActiveHotkey& state);
CommandResult register_selection_transform_hotkey(App& app, ActiveHotkey& state, const std::string& accelerator);
CommandResult unregister_selection_transform_hotkey(App& app, ActiveHotkey& state);
CommandResult get_active_window_context(App& app);

// Updates
CommandResult murvo_check_for_update(App& app);
CommandResult murvo_install_update(App& app);

// Meetings and local data
CommandResult list_meetings(App& app);
CommandResult start_meeting_capture(App& app);
CommandResult stop_meeting_capture(App& app);
CommandResult meeting_capture_status(App& app);
CommandResult speaker_memory_export(App& app, const std::string& passphrase);
CommandResult speaker_memory_import(App& app, const std::string& blob_base64, const std::string& passphrase);
CommandResult style_corpus_status(App& app);
CommandResult style_corpus_forget(App& app);

// Dictation microphone: the core captures, the page gets the samples as events
// ("murvo:microphone-audio", "murvo:microphone-ended").
// Answers {id, sampleRate} once the stream plays; its events follow the answer and go to the
// calling page alone, and the page's end closes it.
void murvo_microphone_open(App& app, const CallingPage& caller, CommandReply done);
CommandResult murvo_microphone_drain(App& app, std::int64_t id);
CommandResult murvo_microphone_close(App& app, std::int64_t id);

}  // namespace murvo
