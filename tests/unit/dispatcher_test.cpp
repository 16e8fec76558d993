/*
 * Follows a named call from a window to its command: a lookup in the fixed command table, decoding
 * of the arguments in table order, then an answer given inline for sync rows or from the runtime's
 * workers for async rows. The first tests use the pieces directly (find_command, decode_argument,
 * take_argument); later ones go through invoke_handler and dispatch_call with a FakeApp and an
 * Answer that catches the reply. Plugin names must pass the grants of the calling window, which
 * application commands skip. The last test reads the app's shared state between calls, taking that
 * state's own mutex, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/dispatcher.h"
#include "app/hooks.h"
#include "app_fixture.h"

namespace murvo {
namespace {

using testing::Answer;
using testing::FakeApp;
using OJson = nlohmann::ordered_json;

TEST(CommandTable, HasTheThirtySevenCommandsWithTheirModes) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 37u);
  int sync = 0;
  std::set<std::size_t> lengths;
  for (const auto& spec : table) {
    // The comparison adds 1 for a sync row and 0 for an async one.
    sync += spec.mode == CommandMode::sync;
    lengths.insert(spec.name.size());
    // Addresses are compared, so the lookup has to return the table's own row and not a copy. Two
    // rows with the same name would also fail here, as a lookup by name can find just one of them.
    EXPECT_EQ(find_command(spec.name), &spec) << spec.name;
  }
  EXPECT_EQ(sync, 21);
  EXPECT_EQ(*lengths.begin(), 13u);
  EXPECT_EQ(*lengths.rbegin(), 38u);
  // No command name has one of these lengths. Between the shortest, 13, and the longest, 38, lie
  // 26 lengths; without these nine, 17 are left for a name to have. Adding or renaming a command
  // can break this check as well as the counts above.
  for (std::size_t unused : {14u, 15u, 16u, 18u, 28u, 31u, 32u, 33u, 36u}) EXPECT_FALSE(lengths.contains(unused));
}

TEST(CommandTable, RejectsNamesThatAreNotCommands) {
  // The names miss in different ways: lengths outside the table's range (0, 12 and 39 bytes), a
  // length inside the range that no name has (the trailing space makes 14), and lengths that do
  // occur but with other bytes. The match has to be exact, with no trimming and no folding of
  // case.
  const char* rejected[] = {
      "murvo_dev_save_chunk",                    // developer builds only
      "Murvo_restart_app",                       // case changed
      "murvo_restart_apq",                       // one byte changed, same length
      "list_meeting",                            // 12 bytes
      "selection_transform_restore_clipboardx",  // 38 bytes, not a name
      "selection_transform_restore_clipboard_x", // 39 bytes
      "",
      "list_meetings ",
  };
  for (const char* name : rejected) EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(CommandTable, ModesMatchTheTable) {
  const char* async_names[] = {"murvo_set_tray_tooltip", "murvo_set_tray_recording", "murvo_show_preview_window",
                               "murvo_show_recording_indicator", "murvo_set_recording_indicator_phase",
                               "transcribe_microphone_audio", "paste_into_active_window",
                               "selection_transform_read_selection", "selection_transform_paste",
                               "selection_transform_restore_clipboard", "murvo_check_for_update",
                               "murvo_install_update", "get_desktop_integration_state",
                               "murvo_microphone_open", "murvo_microphone_drain", "murvo_microphone_close"};
  std::set<std::string_view> async(std::begin(async_names), std::end(async_names));
  // Comparing the two booleans checks both directions: an async row missing from the list fails,
  // and so does a listed name whose row is sync. The counts close the last gap: 37 rows less 21
  // sync ones leave 16, the length of this list, so no listed name can lack a row.
  for (const auto& spec : command_table())
    EXPECT_EQ(spec.mode == CommandMode::async, async.contains(spec.name)) << spec.name;
}

struct ArgCase {
  const char* command;
  OJson args;
  const char* error;  // empty: decoding passes
};

TEST(ArgumentDecoding, ErrorsNameKeyCommandAndReasonInOrder) {
  // The cases separate rules that are easy to blur. A required string refuses both a missing key
  // and null, with different texts, while an optional one takes either. Keys the command doesn't
  // know are ignored. An integer may be negative, but 3.0 is a floating point number and is
  // refused even though it is whole. 2^63 is one more than the largest i64, 9223372036854775807,
  // so its type is right and its value is not.
  const ArgCase cases[] = {
      {"register_global_hotkey", OJson::object(),
       "invalid args `accelerator` for command `register_global_hotkey`: command register_global_hotkey missing "
       "required key accelerator"},
      {"murvo_set_tray_recording", {{"recording", "true"}},
       "invalid args `recording` for command `murvo_set_tray_recording`: invalid type: string \"true\", expected a "
       "boolean"},
      {"murvo_set_tray_tooltip", {{"text", 5}},
       "invalid args `text` for command `murvo_set_tray_tooltip`: invalid type: integer `5`, expected a string"},
      {"murvo_set_tray_tooltip", {{"text", nullptr}},
       "invalid args `text` for command `murvo_set_tray_tooltip`: invalid type: null, expected a string"},
      {"selection_transform_restore_clipboard", OJson::object(), ""},
      {"selection_transform_restore_clipboard", {{"previous", nullptr}}, ""},
      {"selection_transform_restore_clipboard", {{"previous", 1.5}},
       "invalid args `previous` for command `selection_transform_restore_clipboard`: invalid type: floating point "
       "`1.5`, expected a string"},
      {"murvo_set_tray_tooltip", {{"text", "hi"}, {"unused", true}}, ""},
      {"murvo_microphone_drain", {{"id", 3}}, ""},
      {"murvo_microphone_drain", {{"id", -3}}, ""},
      {"murvo_microphone_close", {{"id", "3"}},
       "invalid args `id` for command `murvo_microphone_close`: invalid type: string \"3\", expected i64"},
      {"murvo_microphone_close", {{"id", 3.0}},
       "invalid args `id` for command `murvo_microphone_close`: invalid type: floating point `3.0`, expected i64"},
      {"murvo_microphone_drain", {{"id", std::uint64_t{1} << 63}},
       "invalid args `id` for command `murvo_microphone_drain`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"murvo_microphone_drain", OJson::object(),
       "invalid args `id` for command `murvo_microphone_drain`: command murvo_microphone_drain missing required key "
       "id"},
  };
  for (const auto& c : cases) {
    const CommandSpec* spec = find_command(c.command);
    ASSERT_NE(spec, nullptr);
    // Stays empty when all arguments decode, which is what the cases with an empty text expect.
    std::string error;
    for (const auto& arg : spec->args) {
      auto v = decode_argument(spec->name, arg, c.args);
      if (!v) {
        error = v.error();
        // Stopping here keeps the first failure in table order; going on would let a later
        // argument overwrite its text.
        break;
      }
    }
    EXPECT_EQ(error, c.error) << c.command << " " << c.args.dump();
  }
}

TEST(ArgumentDecoding, FirstFailingArgumentInTableOrderWins) {
  // both mimeType and copyToClipboard are wrong: the earlier column is reported
  OJson args{{"audioBase64", ""}, {"mimeType", 3}, {"mode", "dictation"}, {"targetLanguage", "en"}};
  const CommandSpec* spec = find_command("transcribe_microphone_audio");
  std::string error;
  for (const auto& arg : spec->args) {
    auto v = decode_argument(spec->name, arg, args);
    if (!v) {
      error = v.error();
      break;
    }
  }
  // The prefix is enough, since this test asks which argument is named and not why it was refused.
  EXPECT_TRUE(error.starts_with("invalid args `mimeType`")) << error;
}

// A call's arguments go to its command without a copy: a long dictation's audio is held once.
TEST(ArgumentDecoding, TakingMovesTheValueOutOfTheCall) {
  // 1 << 20 is 1048576 bytes, far too long for a string's inline storage. The text therefore sits
  // in a heap buffer that a move hands over at the same address, while a copy would need a second
  // buffer.
  OJson args{{"audioBase64", std::string(1 << 20, 'A')}, {"inputLanguage", nullptr}};
  // The address has to be noted before the take, because afterwards the call holds null under this
  // key.
  const char* audio = args["audioBase64"].get_ref<const std::string&>().data();
  const CommandSpec* spec = find_command("transcribe_microphone_audio");
  auto taken = take_argument(spec->name, spec->args[0], args);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->get_ref<const std::string&>().data(), audio) << "the same bytes, not a copy";
  EXPECT_TRUE(args["audioBase64"].is_null()) << "the call no longer holds them";
  // The row's fourth argument is optional, so having no value is a success that yields null. The
  // second one, taken below, is required and fails when its key is missing.
  auto absent = take_argument(spec->name, spec->args[3], args);
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->is_null());
  auto missing = take_argument(spec->name, spec->args[1], args);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("invalid args `mimeType`")) << missing.error();
}

TEST(Dispatch, SyncAnswersInlineAsyncFromTheRunTime) {
  FakeApp f;
  for (const auto& spec : command_table()) {
    if (spec.name == "murvo_restart_app") continue;  // replaces the process
    Answer answer;
    OJson args = OJson::object();
    // Gives every argument a value of the kind its row declares, so decoding passes and the
    // command's body is reached.
    for (const auto& a : spec.args)
      args[std::string(a.key)] = a.kind == ArgKind::boolean ? OJson(false)
                                 : a.kind == ArgKind::integer ? OJson(1)
                                                              : OJson("x");
    platform::InvokeRequest request{"main", std::string(spec.name), args};
    // hold the workers so an async body cannot finish before we look
    std::promise<void> gate;
    // Shared, because two tasks wait on the same gate. Each captures its own copy, which keeps the
    // state alive if a task is still waking up when this iteration ends and destroys the promise.
    auto gate_future = gate.get_future().share();
    for (int i = 0; i < 2; ++i) f.runtime.spawn([gate_future] { gate_future.wait(); });
    ASSERT_TRUE(invoke_handler(f.app, request, answer.responder()));
    // Looked at while the gate is shut: a sync command must have answered before invoke_handler
    // returned, and an async one must still be waiting for a worker. invoke_handler returns true
    // in both cases, so its result says that the name was accepted and not that the work is done.
    EXPECT_EQ(answer.ready(), spec.mode == CommandMode::sync) << spec.name;
    // Has to come before answer.get(), which would otherwise wait for an async body that can't
    // start.
    gate.set_value();
    auto result = answer.get();
    EXPECT_EQ(answer.count.load(), 1) << spec.name;
    // every row reaches a body of its own, and no body throws on arguments of the right kinds
    if (!result) {
      // Other errors are allowed, since "x" and 1 have the right kind but need not mean anything
      // to the command.
      EXPECT_FALSE(result.error().starts_with("internal error")) << spec.name << ": " << result.error();
    }
  }
}

TEST(Dispatch, AsyncArgumentErrorIsRejectedFromTheTask) {
  FakeApp f;
  Answer answer;
  // copyToClipboard is left out, and it is the first argument in table order to fail. The call is
  // still accepted, because an async command decodes its arguments inside the task; the caller
  // learns of the error through the responder and not from the return value.
  platform::InvokeRequest request{"preview", "transcribe_microphone_audio",
                                  {{"audioBase64", ""}, {"mimeType", "audio/webm"}, {"mode", "dictation"},
                                   {"targetLanguage", "en"}, {"storeHistory", true}, {"backendUrl", "x"},
                                   {"authToken", "t"}}};
  std::promise<void> gate;
  auto gate_future = gate.get_future().share();
  for (int i = 0; i < 2; ++i) f.runtime.spawn([gate_future] { gate_future.wait(); });
  EXPECT_TRUE(invoke_handler(f.app, request, answer.responder()));
  EXPECT_FALSE(answer.ready());  // accepted first
  gate.set_value();
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `copyToClipboard` for command `transcribe_microphone_audio`: command "
            "transcribe_microphone_audio missing required key copyToClipboard");
}

TEST(Dispatch, UnknownNamesAreNotHandledAndGetTheNotFoundText) {
  FakeApp f;
  Answer answer;
  platform::InvokeRequest request{"main", "murvo_dev_save_chunk", {{"path", "/etc/passwd"}}};
  // A name outside the table returns false and leaves the responder unused. That is why the same
  // Answer can serve the dispatch_call below, which does reply, with the not-found text.
  EXPECT_FALSE(invoke_handler(f.app, request, answer.responder()));
  EXPECT_FALSE(answer.ready());
  dispatch_call(f.app, request, answer.responder());
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "command murvo_dev_save_chunk not found");
}

TEST(Dispatch, PluginCommandsPassTheWindowGrants) {
  // A grant belongs to a pair of window and command: the same command is refused to one window and
  // open to another. A window without grants is refused even the version query, and a command that
  // is granted to nobody is refused to the main window too.
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  } cases[] = {
      {"preview", "plugin:global-shortcut|register", false},
      {"main", "plugin:global-shortcut|register", true},
      {"preview", "plugin:clipboard-manager|write_text", false},
      {"recording-indicator", "plugin:event|listen", true},
      {"preview", "plugin:app|version", true},
      {"stranger", "plugin:app|version", false},
      {"main", "plugin:shell|execute", false},
  };
  FakeApp f;
  for (const auto& c : cases) {
    Answer answer;
    // All cases send the same arguments, whether or not they suit the command, because the grant
    // is what is being tested.
    dispatch_call(f.app, platform::InvokeRequest{c.window, c.command, {{"event", "murvo:hotkey"}}},
                  answer.responder());
    auto r = answer.get();
    // Only the exact refusal text counts as refused. A granted command that then fails over its
    // arguments has still passed the grant check and counts as allowed.
    bool refused = !r && r.error() == std::string("Command ") + c.command + " not allowed by ACL";
    EXPECT_EQ(!refused, c.allowed) << c.window << " " << c.command;
  }
}

TEST(Dispatch, ApplicationCommandsAreNotGatedByWindow) {
  FakeApp f;
  for (const char* window : {"main", "preview", "recording-indicator"}) {
    Answer answer;
    dispatch_call(f.app, platform::InvokeRequest{window, "murvo_take_preview_text", OJson::object()},
                  answer.responder());
    auto r = answer.get();
    // The command may fail for reasons of its own in some windows; the test rules out just the
    // refusal by grants.
    if (!r) {
      EXPECT_EQ(r.error().find("not allowed by ACL"), std::string::npos) << window;
    }
  }
}

TEST(Plugins, VersionEventsAndAutostart) {
  FakeApp f;
  auto call = [&](const char* cmd, OJson args, const char* window = "main") {
    Answer answer;
    dispatch_call(f.app, platform::InvokeRequest{window, cmd, std::move(args)}, answer.responder());
    return answer.get();
  };
  EXPECT_EQ(*call("plugin:app|version", OJson::object()), "0.5.1-beta");
  auto id1 = call("plugin:event|listen", {{"event", "murvo:hotkey"}, {"handler", 1}});
  auto id2 = call("plugin:event|listen", {{"event", "murvo:hotkey"}, {"handler", 2}});
  ASSERT_TRUE(id1 && id2);
  // Two listeners for the same event get separate ids.
  EXPECT_NE(*id1, *id2);
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "murvo:ping"}, {"payload", {{"a", 1}}}}));
  EXPECT_TRUE(call("plugin:event|emit_to", {{"target", "preview"}, {"event", "murvo:preview-text"}, {"payload", "x"}}));
  // Listening adds nothing to this record, so the two entries are the emit, whose empty target
  // means that no window was named, and then the emit_to, in the order of the calls.
  auto events = f.fakes.shell->events_snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "murvo:ping");
  EXPECT_EQ(events[0].target, "");
  EXPECT_EQ(events[1].target, "preview");
  EXPECT_EQ(*call("plugin:autostart|is_enabled", OJson::object()), false);
  // Set before the enable call, which hands this path on to the autostart entry.
  f.app.executable = "/opt/murvo/murvo";
  EXPECT_TRUE(call("plugin:autostart|enable", OJson::object()));
  EXPECT_EQ(*call("plugin:autostart|is_enabled", OJson::object()), true);
  EXPECT_EQ(f.fakes.autostart->executable, "/opt/murvo/murvo") << "the path recorded at start-up";
  auto refused = call("plugin:autostart|enable", OJson::object(), "preview");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:autostart|enable not allowed by ACL");
}

}  // namespace
}  // namespace murvo

namespace murvo {
namespace {

using testing::Answer;
using testing::FakeApp;
using OJson = nlohmann::ordered_json;

// Makes one call and waits for its reply, whether it comes inline or from a worker, so a test can
// look at the state the command left as soon as this returns. A fresh Answer for each call keeps
// replies apart.
platform::Result<OJson> call(FakeApp& f, const char* cmd, OJson args = OJson::object(), const char* window = "main") {
  Answer answer;
  dispatch_call(f.app, platform::InvokeRequest{window, cmd, std::move(args)}, answer.responder());
  return answer.get();
}

// Each body receives the managed state its row names: the effect shows in that state.
TEST(Dispatch, BodiesReceiveTheirManagedState) {
  FakeApp f;
  // Done first, because the tray commands further down work on the tray that this sets up.
  ASSERT_TRUE(setup_tray(f.app));

  ASSERT_TRUE(call(f, "register_global_hotkey", {{"accelerator", "Ctrl+Shift+K"}}, "preview")) << "from preview too";
  {
    // The braces give the lock back before the next call. A body that needs this mutex on a worker
    // would otherwise wait for this thread, while this thread waits for the body's reply.
    std::lock_guard lock(f.app.active_hotkey->mutex);
    EXPECT_EQ(f.app.active_hotkey->accelerator, "Ctrl+Shift+K");
  }
  auto report = call(f, "get_desktop_integration_state", {{"configuredHotkey", "Ctrl+Shift+K"}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_NE(report->dump().find("Ctrl+Shift+K"), std::string::npos);

  ASSERT_TRUE(call(f, "murvo_set_tray_recording", {{"recording", true}}));
  {
    std::lock_guard lock(f.app.tray_blink->mutex);
    EXPECT_TRUE(f.app.tray_blink->recording);
    // The first switch to recording moves the generation to 1, which also shows that the calls
    // before it left the tray state alone.
    EXPECT_EQ(f.app.tray_blink->generation, 1u);
  }
  ASSERT_TRUE(call(f, "murvo_set_tray_recording", {{"recording", false}}));

  ASSERT_TRUE(call(f, "murvo_show_preview_window", {{"text", "hello"}}));
  {
    std::lock_guard lock(f.app.pending_preview.mutex);
    EXPECT_EQ(f.app.pending_preview.text, "hello");
  }
  // The text stored by the show call is handed out here to another window, so the two commands
  // share one pending preview.
  EXPECT_EQ(*call(f, "murvo_take_preview_text", OJson::object(), "preview"), "hello");

  std::uint64_t before;
  {
    std::lock_guard lock(f.app.indicator_phase->mutex);
    // The starting value is read and not assumed, so the check below depends on the three calls
    // alone.
    before = f.app.indicator_phase->generation;
  }
  (void)call(f, "murvo_show_recording_indicator");
  (void)call(f, "murvo_set_recording_indicator_phase", {{"phase", "recording"}}, "recording-indicator");
  (void)call(f, "murvo_hide_recording_indicator");
  {
    std::lock_guard lock(f.app.indicator_phase->mutex);
    // Showing, setting the phase and hiding raise the generation by three in total. Their results
    // are dropped because this counter is the effect under test.
    EXPECT_EQ(f.app.indicator_phase->generation, before + 3);
  }
}

}  // namespace
}  // namespace murvo
