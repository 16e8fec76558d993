#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "platform/shell.h"

namespace murvo {

enum class CommandMode { sync, async };
enum class ArgKind { string, boolean, optional_string, integer };  // integer: a whole number that fits i64

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The decoded arguments, in the order of the row's specs (null for an absent optional string).
using CommandArgs = std::vector<Json>;
using CommandBody = CommandResult (*)(App&, const CommandArgs&);
// An async body that answers once its work has ended elsewhere (the network, a timer, the
// blocking pool) and holds no worker while it waits. The arguments are the call's own: it moves
// out what it keeps (a dictation's audio is held once).
using DeferredBody = void (*)(App&, CommandArgs&, CommandReply);
// A deferred body that also knows the page that called it.
using PageBody = void (*)(App&, const CallingPage&, CommandArgs&, CommandReply);

// One row of the command table: the name, how it runs, what it takes and what it does. Rows are
// built at compile time only, and a row without a body does not compile.
struct CommandSpec {
  consteval CommandSpec(std::string_view name, CommandMode mode, std::span<const ArgSpec> args, CommandBody body)
      : name(name), mode(mode), args(args), body(body) {
    if (body == nullptr) throw "a command row needs its body";
  }
  consteval CommandSpec(std::string_view name, CommandMode mode, std::span<const ArgSpec> args, DeferredBody deferred)
      : name(name), mode(mode), args(args), deferred(deferred) {
    if (deferred == nullptr) throw "a command row needs its body";
    if (mode != CommandMode::async) throw "only an async command answers later";
  }
  consteval CommandSpec(std::string_view name, CommandMode mode, std::span<const ArgSpec> args, PageBody from_page)
      : name(name), mode(mode), args(args), from_page(from_page) {
    if (from_page == nullptr) throw "a command row needs its body";
    if (mode != CommandMode::async) throw "only an async command answers later";
  }
  std::string_view name;
  CommandMode mode;
  std::span<const ArgSpec> args;
  CommandBody body = nullptr;
  DeferredBody deferred = nullptr;
  PageBody from_page = nullptr;
};

// The 37 rows, in the order of the command table.
std::span<const CommandSpec> command_table();
// Exact byte match, grouped by length; nullptr when the name is not a command.
const CommandSpec* find_command(std::string_view name);

// Decodes one argument as the shell's decoder does; the error is the "invalid args ..." text.
std::expected<Json, std::string> decode_argument(std::string_view command, const ArgSpec& spec, const Json& args);
// The same, moving the value out of `args`.
std::expected<Json, std::string> take_argument(std::string_view command, const ArgSpec& spec, Json& args);

// Returns false when the name is not an application command (the call is left unanswered).
// A sync command runs inline on the calling (UI) thread, an async one on the run time. The
// call's arguments go to the command; they are not copied.
bool invoke_handler(App& app, platform::InvokeRequest request, const platform::Responder& respond);

// Everything a page may call: the "plugin:" commands gated by the window's grants, then the
// application's commands; unknown names get the not-found error.
void dispatch_call(App& app, platform::InvokeRequest request, platform::Responder respond);

std::string not_found_error(std::string_view name);

}  // namespace murvo
