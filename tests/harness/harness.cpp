// Command harness: the real application path on the real back ends, plus JSON command calls on
// standard input. Answers and emitted events go to standard output, one JSON object a line.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app/run.h"

namespace {
using Json = nlohmann::ordered_json;
std::mutex out_mutex;

void write_line(const Json& line) {
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::lock_guard lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string self_path(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(argv0);
}

void read_calls(murvo::App& app) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json call;
    try {
      call = Json::parse(line);
    } catch (const std::exception& e) {
      write_line({{"error", std::string("bad input line: ") + e.what()}});
      continue;
    }
    Json id = call.value("id", Json(nullptr));
    platform::InvokeRequest request;
    request.cmd = call.value("cmd", std::string());
    request.args = call.value("args", Json::object());
    request.window = call.value("window", std::string("main"));
    platform::Responder respond = [id, answered = std::make_shared<std::once_flag>()](platform::Result<Json> r) {
      std::call_once(*answered, [&] {
        if (r) write_line({{"id", id}, {"ok", *r}});
        else write_line({{"id", id}, {"err", r.error()}});
      });
    };
    if (request.cmd == "harness:pid") {
      respond(Json(static_cast<long>(getpid())));
      continue;
    }
    if (request.cmd == "harness:hotkeys") {
      // what the two hotkey slots hold now, as the shortcut handler sees them
      auto& state = *app.active_hotkey;
      std::lock_guard lock(state.mutex);
      auto held = [](const std::optional<std::string>& a) { return a ? Json(*a) : Json(nullptr); };
      respond(Json{{"dictation", held(state.accelerator)}, {"selection", held(state.selection_accelerator)}});
      continue;
    }
    if (request.cmd == "harness:eval") {
      // a probe of the page itself, as a test would run it in the page's console
      std::string script = request.args.value("script", std::string());
      app.shell().evaluate(request.window, std::move(script), [respond](platform::Result<Json> r) { respond(std::move(r)); });
      continue;
    }
    app.shell().post([&app, request = std::move(request), respond]() mutable {
      // as if from the page the window shows now
      if (platform::Window* w = app.shell().window(request.window)) request.page = w->page();
      murvo::dispatch_call(app, std::move(request), respond);
    });
  }
  app.shell().post([&app] { murvo::exit_app(app, 0); });
}
}  // namespace

int main(int argc, char** argv) {
  murvo::RunOptions options;
  options.executable = self_path(argv[0]);
  for (int i = 1; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  std::thread reader;
  options.on_page_call = [](const platform::InvokeRequest& request) {
    // names only, never arguments (tokens, audio); a subscription also names its event
    Json call{{"window", request.window}, {"cmd", request.cmd}};
    if (request.cmd == "plugin:event|listen") call["event"] = request.args.value("event", "");
    write_line({{"event", "harness:page-call"}, {"payload", std::move(call)}});
  };
  options.on_page_answer = [](const std::string& window, const std::string& cmd, bool ok) {
    write_line({{"event", "harness:page-answer"}, {"payload", {{"window", window}, {"cmd", cmd}, {"ok", ok}}}});
  };
  options.on_ready = [&reader](murvo::App& app) {
    app.shell().add_emit_tap([](std::string_view event, const Json& payload) {
      // A microphone batch is its numbers only: the samples would swell the log.
      if (event == murvo::kMicrophoneAudioEvent) {
        write_line({{"event", std::string(event)}, {"payload", {{"id", payload["id"]}, {"seq", payload["seq"]}}}});
        return;
      }
      write_line({{"event", std::string(event)}, {"payload", payload}});
    });
    write_line({{"ready", true}});
    reader = std::thread([&app] { read_calls(app); });
  };
  int code = murvo::run(platform::make_linux_platform(), std::move(options));
  if (reader.joinable()) reader.detach();
  std::fflush(stdout);
  std::_Exit(code);
}
