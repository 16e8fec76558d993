/*
 * Answers the shell's built-in "plugin:" commands by comparing the full name against one branch
 * after another, each of which responds and returns. Event commands pass a payload to the shell,
 * application details come from the context, and autostart goes to the platform. A name that
 * matches no branch gets the same not-found error as an unknown application command.
 */
#include "app/plugins.h"

#include <atomic>

#include "app/dispatcher.h"

namespace murvo {
namespace {
// fetch_add returns the value before the increment, so ids run 1, 2, 3 and 0 is not handed out
// first.
std::atomic<std::uint64_t> next_listener_id{1};

std::expected<std::string, std::string> string_arg(const Json& args, std::string_view cmd, std::string_view key) {
  auto v = decode_argument(cmd, ArgSpec{key, ArgKind::string}, args);
  if (!v) return std::unexpected(v.error());
  return v->get<std::string>();
}
}  // namespace

void run_plugin_command(App& app, const platform::InvokeRequest& request, const platform::Responder& respond) {
  const std::string& cmd = request.cmd;
  const Json& args = request.args;
  auto status = [&](platform::Outcome s) {
    if (s) respond(Json(nullptr));
    else respond(std::unexpected(s.error()));
  };
  if (cmd == "plugin:event|listen") {
    // Delivery filters by name in the page; the id only lets the page unlisten.
    auto event = string_arg(args, cmd, "event");
    if (!event) return respond(std::unexpected(event.error()));
    return respond(Json(next_listener_id.fetch_add(1)));
  }
  // No listeners are recorded here, so there is nothing to remove and the id is not read.
  if (cmd == "plugin:event|unlisten") return respond(Json(nullptr));
  if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
    auto event = string_arg(args, cmd, "event");
    if (!event) return respond(std::unexpected(event.error()));
    Json payload = args.contains("payload") ? args.at("payload") : Json(nullptr);
    if (cmd == "plugin:event|emit") {
      app.shell().emit(*event, payload);
    } else {
      // value() throws on anything but an object; args is known to be one because "event" was
      // found in it.
      Json target = args.value("target", Json(nullptr));
      // Accepts the target as "main" or as {"label": "main"}. Other shapes give an empty label,
      // which is refused below before anything is emitted.
      std::string label = target.is_string() ? target.get<std::string>()
                          : target.is_object() && target.contains("label") && target["label"].is_string()
                              ? target["label"].get<std::string>()
                              : std::string();
      if (label.empty()) return respond(std::unexpected(std::string("invalid args `target` for command `emit_to`")));
      app.shell().emit_to(label, *event, payload);
    }
    return respond(Json(nullptr));
  }
  if (cmd == "plugin:app|version") return respond(Json(app.context.version));
  if (cmd == "plugin:app|name") return respond(Json(app.context.product_name));
  if (cmd == "plugin:app|identifier") return respond(Json(app.context.identifier));
  if (cmd == "plugin:resources|close") return respond(Json(nullptr));
  if (cmd == "plugin:autostart|is_enabled") {
    auto r = app.platform.autostart->is_enabled();
    if (r) return respond(Json(*r));
    return respond(std::unexpected(r.error()));
  }
  if (cmd == "plugin:autostart|enable") return status(app.platform.autostart->enable(app.executable));
  if (cmd == "plugin:autostart|disable") return status(app.platform.autostart->disable());
  respond(std::unexpected(not_found_error(cmd)));
}

}  // namespace murvo
