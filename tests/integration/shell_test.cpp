#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/harness_client.h"
#include "support/session_bus.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

constexpr const char* kTitle = "Murvo — Voice Typing";

std::string temp_home() {
  char tmpl[] = "/tmp/murvo-shell-test.XXXXXX";
  return mkdtemp(tmpl);
}

struct Running {
  std::string home = temp_home();
  HarnessClient h{{{"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"}}};
};

// Waits until the page has loaded and the bridge answers from inside it.
std::optional<HarnessAnswer> page_eval(HarnessClient& h, const std::string& body, const std::string& window = "main") {
  std::optional<HarnessAnswer> a;
  // first wait until our page has loaded (before that the view shows about:blank)
  h.wait_page_loaded(window, std::chrono::seconds(10));
  eventually(
      [&] {
        a = h.call("harness:eval", {{"script", body}}, window);
        return a && (a->ok || a->error.find("no such page") == std::string::npos);
      },
      10000);
  return a;
}

TEST(Shell, MainWindowMapsWithItsTitleAndSize) {
  Running r;
  ASSERT_TRUE(r.h.wait_ready()) << r.h.stderr_text();
  XProbe x;
  ASSERT_TRUE(x.ok());
  std::optional<XWindowInfo> w;
  ASSERT_TRUE(eventually([&] { return (w = x.find_one(kTitle)) && w->mapped; })) << "main never mapped";
  EXPECT_EQ(w->width, 380);
  EXPECT_EQ(w->height, 560);
  EXPECT_EQ(w->min_width, 340);
  EXPECT_EQ(w->min_height, 480);
  EXPECT_EQ(r.h.close_and_wait(), 0);
  // GTK and WebKit refuse a wrong argument with a critical and go on without it
  EXPECT_EQ(r.h.stderr_text().find("CRITICAL **"), std::string::npos) << r.h.stderr_text();
}

TEST(Shell, CloseButtonHidesMainAndTheProcessStays) {
  Running r;
  ASSERT_TRUE(r.h.wait_ready()) << r.h.stderr_text();
  XProbe x;
  std::optional<XWindowInfo> w;
  ASSERT_TRUE(eventually([&] { return (w = x.find_one(kTitle)) && w->mapped; }));
  x.request_close(w->id);
  EXPECT_TRUE(eventually([&] {
    auto now = x.find_one(kTitle);
    return now && !now->mapped;
  })) << "main still mapped after close";
  auto version = r.h.call("plugin:app|version");
  ASSERT_TRUE(version) << "process gone after close";
  EXPECT_EQ(version->value, "0.5.1-beta");
  EXPECT_EQ(r.h.close_and_wait(), 0);
}

TEST(Shell, PageRunsUnderItsPolicyAndTalksThroughTheBridge) {
  Running r;
  ASSERT_TRUE(r.h.wait_ready()) << r.h.stderr_text();
  auto version = page_eval(r.h, "return await window.__MURVO__.invoke('plugin:app|version');");
  ASSERT_TRUE(version && version->ok) << (version ? version->error : "no answer");
  EXPECT_EQ(version->value, "0.5.1-beta");

  auto missing = page_eval(r.h,
                           "try { await window.__MURVO__.invoke('murvo_dev_save_chunk', {path: '/tmp/x'}); return 'resolved'; }"
                           " catch (e) { return e; }");
  ASSERT_TRUE(missing && missing->ok);
  EXPECT_EQ(missing->value, "command murvo_dev_save_chunk not found");

  auto acl = page_eval(r.h,
                       "try { await window.__MURVO__.invoke('plugin:global-shortcut|register', {}); return 'resolved'; }"
                       " catch (e) { return e; }");
  ASSERT_TRUE(acl && acl->ok);
  EXPECT_NE(acl->value.get<std::string>(), "Command plugin:global-shortcut|register not allowed by ACL");

  // an inline script is refused by the page's policy (the refusal is reported once it happened)
  auto inline_ran = page_eval(r.h,
                              "const refused = new Promise(r => document.addEventListener('securitypolicyviolation', r, {once: true}));"
                              " const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';"
                              " document.head.appendChild(s); await refused;"
                              " return window.__inlineRan === true;");
  ASSERT_TRUE(inline_ran && inline_ran->ok) << (inline_ran ? inline_ran->error : "");
  EXPECT_EQ(inline_ran->value, false);

  auto header = page_eval(r.h, "const res = await fetch('/index.html'); return res.headers.get('content-security-policy');");
  ASSERT_TRUE(header && header->ok);
  ASSERT_TRUE(header->value.is_string());
  EXPECT_NE(header->value.get<std::string>().find("script-src 'self' 'sha256-"), std::string::npos);

  // assets carry their media type (the scheme sends nosniff): the style sheet must apply
  auto style = page_eval(r.h,
                         "const link = document.querySelector('link[rel=stylesheet]');"
                         " const res = await fetch(link.href);"
                         " return {type: res.headers.get('content-type'), rules: document.styleSheets[0].cssRules.length};");
  ASSERT_TRUE(style && style->ok) << (style ? style->error : "");
  EXPECT_EQ(style->value["type"], "text/css");
  EXPECT_GT(style->value["rules"].get<int>(), 0);

  // events arrive as arguments of the page's listener, payload intact
  auto event = page_eval(r.h,
                         "let heard; const got = new Promise(res => { heard = res; });"
                         " await window.__MURVO__.listen('murvo:probe', e => heard(e.payload));"
                         " await window.__MURVO__.invoke('plugin:event|emit', {event: 'murvo:probe', payload: {q: \"'\\\"</script>\"}});"
                         " return await got;");
  ASSERT_TRUE(event && event->ok) << (event ? event->error : "");
  EXPECT_EQ(event->value, (OJson{{"q", "'\"</script>"}}));
  EXPECT_EQ(r.h.close_and_wait(), 0);
}

// Arguments reach native code as the page gave them: a long string with quotes, markup, line
// separators and characters outside the basic plane (a dictation's audio travels this way),
// nested values, and properties JSON leaves out.
TEST(Shell, CallArgumentsArriveAsThePageGaveThem) {
  Running r;
  ASSERT_TRUE(r.h.wait_ready()) << r.h.stderr_text();
  auto echoed = page_eval(r.h, R"JS(
    const heard = [];
    await window.__MURVO__.listen('murvo:probe', e => heard.push(e.payload));
    const long = ('\'"</script> \u00e9\u2028\ud83d\ude00 \0' + 'x'.repeat(1000)).repeat(3000);
    const nested = {list: [1, 'two', null, {three: true}], n: -0.5, s: '\\u0041'};
    await window.__MURVO__.invoke('plugin:event|emit', {event: 'murvo:probe', payload: long, left: undefined});
    await window.__MURVO__.invoke('plugin:event|emit', {event: 'murvo:probe', payload: nested});
    await window.__MURVO__.invoke('plugin:event|emit', {event: 'murvo:probe', payload: ''});
    while (heard.length < 3) await new Promise(res => setTimeout(res, 10));
    return [heard[0] === long, heard[0].length, heard[1], heard[2]];)JS");
  ASSERT_TRUE(echoed && echoed->ok) << (echoed ? echoed->error : "no answer");
  ASSERT_TRUE(echoed->value.is_array() && echoed->value.size() == 4) << echoed->value.dump();
  EXPECT_EQ(echoed->value[0], true);
  EXPECT_EQ(echoed->value[1], 3000 * 1018);
  // the engine does not keep an object's key order across the bridge: compared as a set of keys
  EXPECT_EQ(nlohmann::json::parse(echoed->value[2].dump()),
            nlohmann::json::parse(R"({"list":[1,"two",null,{"three":true}],"n":-0.5,"s":"\\u0041"})"));
  EXPECT_EQ(echoed->value[3], "");

  // a call whose arguments are no object still gets an answer
  auto odd = page_eval(r.h,
                       "const a = await window.__MURVO__.invoke('plugin:app|version', ['not', 'an', 'object']);"
                       " return a;");
  ASSERT_TRUE(odd && odd->ok) << (odd ? odd->error : "no answer");
  EXPECT_EQ(odd->value, "0.5.1-beta");
  EXPECT_EQ(r.h.close_and_wait(), 0);
}

TEST(Shell, PagesNeverNavigateToAnotherOrigin) {
  Running r;
  ASSERT_TRUE(r.h.wait_ready()) << r.h.stderr_text();
  auto refusals = [&] {
    std::size_t n = 0;
    const std::string& log = r.h.stderr_text();
    for (auto at = log.find("navigation refused: "); at != std::string::npos; at = log.find("navigation refused: ", at + 1)) ++n;
    return n;
  };
  // (file: addresses never get that far: the engine refuses local files to a page of our scheme)
  for (const char* target : {"murvo://elsewhere/index.html", "murvo://localhost.other/index.html", "data:text/html,<p>x</p>",
                             "about:blank"}) {
    auto before = refusals();
    auto go = page_eval(r.h, std::string("location.href = '") + target + "'; return true;");
    ASSERT_TRUE(go && go->ok);
    // the shell has decided on this navigation once it says so
    ASSERT_TRUE(eventually([&] { return refusals() > before; })) << target << "; log:\n" << r.h.stderr_text();
    auto where = page_eval(r.h, "return location.href;");
    ASSERT_TRUE(where && where->ok) << target;
    EXPECT_EQ(where->value, "murvo://localhost/index.html") << target;
  }
  EXPECT_EQ(r.h.close_and_wait(), 0);
}

TEST(Shell, RestartStartsTheSameExecutableWithTheSameArguments) {
  std::string home = temp_home();
  HarnessClient h({{"XDG_DATA_HOME", home + "/data"}}, {"--probe", "two words"});
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  auto first = h.call("harness:pid");
  ASSERT_TRUE(first);
  h.send("murvo_restart_app");
  // the old process ends with 0; the new one inherits our pipes and answers from then on
  EXPECT_EQ(h.wait_exit(), 0);
  h.adopt_successor();
  std::optional<HarnessAnswer> second;
  ASSERT_TRUE(eventually([&] { return (second = h.call("harness:pid", OJson::object(), "main", std::chrono::milliseconds(500))).has_value(); }, 20000));
  long pid = second->value.get<long>();
  EXPECT_NE(pid, first->value.get<long>());
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::stringstream ss;
  ss << cmdline.rdbuf();
  std::string text = ss.str();
  std::vector<std::string> parts;
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
  }
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], build_path("murvo-harness"));
  EXPECT_EQ(parts[1], "--probe");
  EXPECT_EQ(parts[2], "two words");
  // the successor is the running copy now; the next test's start must not find it there
  EXPECT_TRUE(session_name_owned("com.murvo.desktop"));
  kill(static_cast<pid_t>(pid), SIGTERM);
  EXPECT_TRUE(eventually([] { return !session_name_owned("com.murvo.desktop"); })) << "the successor kept running";
}

TEST(Shell, NoDisplayEndsWithCode101) {
  HarnessClient h({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, {}, build_path("murvo"));
  EXPECT_EQ(h.wait_exit(), 101);
  EXPECT_TRUE(h.stderr_text().starts_with("error while running Murvo")) << h.stderr_text();
}

}  // namespace
}  // namespace murvo::testing
