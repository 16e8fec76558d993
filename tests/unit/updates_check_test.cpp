/*
 * Serves scripted release documents from a local HTTP server and compares what the update check
 * answers, logs and requests. Most tests call check_for_update, which turns every outcome into one
 * text: a success such as "available:0.6.0" or "no_update", or an error message. The last test
 * calls Updater directly to look at the selected package itself. Replies given with push are used
 * once, in order, while those given with set stay, so each table row has to use up its own pushed
 * replies before the next row runs on the same server.
 */
#include <gtest/gtest.h>

#include "unit/updates_fake_app.h"
#include "updates/updates.h"

namespace murvo {
namespace {

using namespace updates_test;

std::string doc(std::string_view fields) { return "{" + std::string(fields) + "}"; }
// The top-level package pair, used when a document has no platform entries. The signature is a
// fixed text not made with the test's key, which works because a check passes it on without
// verifying it.
constexpr std::string_view kTop = R"("url":"https://dl.example/murvo","signature":"c2ln")";
// The fields go first and a comma follows them, so they must not be empty.
std::string with_top(std::string_view fields) { return doc(std::string(fields) + "," + std::string(kTop)); }

Reply json_reply(std::string body) {
  Reply r;
  r.headers = {{"Content-Type", "text/plain"}};  // read as JSON whatever it declares
  r.body = std::move(body);
  return r;
}
Reply status_reply(int status) {
  Reply r;
  r.status = status;
  // The body names a very high version, so a check that read it in spite of the status would give
  // a different answer.
  r.body = "{\"version\":\"99.0.0\"}";
  return r;
}

// The defaults describe a Linux copy running 0.5.1-beta with no installer kind; rows override only
// what they test.
struct CheckCase {
  const char* name;
  std::vector<Reply> replies;  // for /latest.json, in order
  std::string answer;          // success text, or the error text when `fails`
  bool fails = false;
  std::string running = "0.5.1-beta";
  std::optional<std::string> installer;
  std::string target = "linux";
};

// The test framework builds a new fixture for each test, but the rows inside one test share this
// server and key.
class CheckCommand : public ::testing::Test {
 protected:
  ScriptedServer server;
  Signer key;
};

TEST_F(CheckCommand, AnswersAndLogLinesByFeed) {
  const std::string windows_entry =
      R"("platforms":{"windows-x86_64":{"url":"https://dl.example/w","signature":"c2ln"}})";
  // Spaces after a JSON document are legal, so the padded feed would be valid if it were read
  // whole; only the size limit can refuse it.
  const std::string big(FEED_MAX_BYTES + 10, ' ');
  Reply redirect_outside;
  redirect_outside.status = 302;
  // Plain HTTP is allowed to the test server's own address, yet a redirect to this one is refused
  // before any connection, so nothing needs to listen there.
  redirect_outside.headers = {{"Location", "http://localhost:1/latest.json"}};
  Reply redirect_inside;
  redirect_inside.status = 307;
  // A relative location, resolved against the test server; it leads to the 2.0.0 document set in
  // the loop below.
  redirect_inside.headers = {{"Location", "/moved.json"}};

  // Versions compare by semantic versioning, where a pre-release comes before its release: 0.5.1
  // is newer than the running 0.5.1-beta, and 0.5.1-beta itself is not. The row with version 0.1.0
  // fails although it is older, which shows that the platform is looked up before the versions are
  // compared. `name` stands for the same field as `version`, so giving both is a duplicate even
  // when they are equal.
  const std::vector<CheckCase> cases = {
      {"204 means no update", {status_reply(204)}, "no_update"},
      {"leading v removed", {json_reply(with_top(R"("version":"v0.6.0")"))}, "available:0.6.0"},
      {"release after its pre-release", {json_reply(with_top(R"("version":"0.5.1")"))}, "available:0.5.1"},
      {"equal version", {json_reply(with_top(R"("version":"0.5.1-beta")"))}, "no_update"},
      {"older version", {json_reply(with_top(R"("version":"0.4.0")"))}, "no_update"},
      {"name instead of version", {json_reply(with_top(R"("name":"1.0.0")"))}, "available:1.0.0"},
      {"name and version",
       {json_reply(with_top(R"("name":"1.0.0","version":"1.0.0")"))},
       "update check failed: duplicate field `version`",
       true},
      {"platforms without ours, not newer",
       {json_reply(
           doc(R"("version":"0.1.0","platforms":{"darwin-aarch64":{"url":"https://x.example/","signature":"s"}})"))},
       "update check failed: None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
       "`platforms` object",
       true},
      {"windows keys tried in order",
       {json_reply(doc(R"("version":"1.0.0","platforms":{})"))},
       "update check failed: None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
       "found in the response `platforms` object",
       true,
       "0.5.1-beta",
       "nsis",
       "windows"},
      {"windows entry without installer kind",
       {json_reply(doc(R"("version":"1.0.0",)" + windows_entry))},
       "available:1.0.0",
       false,
       "0.5.1-beta",
       "nsis",
       "windows"},
      {"platforms null uses the top-level pair",
       {json_reply(with_top(R"("version":"1.0.0","platforms":null)"))},
       "available:1.0.0"},
      {"no url",
       {json_reply(doc(R"("version":"1.0.0")"))},
       "update check failed: the `url` field was not set on the updater response",
       true},
      {"404", {status_reply(404)}, "update check failed: Could not fetch a valid release JSON from the remote", true},
      {"500", {status_reply(500)}, "update check failed: Could not fetch a valid release JSON from the remote", true},
      {"not JSON",
       {json_reply("<html>")},
       "update check failed: error decoding response body: not JSON (stopped at byte 1)",
       true},
      {"version with a line break",
       {json_reply(with_top(R"("version":"1.0.0\nforged line")"))},
       "update check failed: unexpected character after patch version number",
       true},
      {"feed larger than 1 MiB",
       {json_reply(with_top(R"("version":"1.0.0")") + big)},
       "update check failed: error reading response body: the release document is larger than 1 MiB",
       true},
      {"redirect to another host over http",
       {redirect_outside},
       "update check failed: refused redirect: the URL must use https",
       true},
      {"redirect on the same server", {redirect_inside}, "available:2.0.0"},
      {"extra keys ignored",
       {json_reply(doc(
           R"("version":"1.0.0","x":{"y":1},"platforms":{"linux-x86_64":{"url":"https://d.example/l","signature":"s","z":0}})"))},
       "available:1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set("/moved.json", json_reply(with_top(R"("version":"2.0.0")")));
    for (const auto& r : c.replies) server.push("/latest.json", r);
    // A new app for each row starts with an empty log, so the comparison below sees this check's
    // line alone.
    FakeApp f({server.url("/latest.json")}, key.public_key(), c.running);
    auto options = f.options();
    options.platform.installer = c.installer;
    options.platform.target = c.target;
    auto result = check_for_update(*f.app, options);
    std::string logged;
    if (c.fails) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.answer);
      logged = "manual/banner check: ERROR " + c.answer;
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.answer);
      logged = "manual/banner check: " + c.answer;
    }
    EXPECT_EQ(f.log(), std::vector<std::string>{logged});
    // A check asked for by command gives its result to the caller only and emits no event, even
    // when an update is available.
    EXPECT_TRUE(f.fake.shell->events_snapshot().empty());
  }
}

TEST_F(CheckCommand, BuildFailuresAnswerWithoutLogging) {
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string version;
    bool allow_http;
    std::string answer;
    bool fails;
  };
  // A missing endpoint, a refused one and a missing key all give "no_endpoint" as a normal answer,
  // not as an error. Only an unreadable own version fails: "0.5" has no patch number, so parsing
  // stops after the minor one.
  const Case cases[] = {
      {"no endpoint", {}, "a2V5", "0.5.1-beta", true, "no_endpoint", false},
      {"endpoint over http", {"http://updates.example/latest.json"}, "a2V5", "0.5.1-beta", true, "no_endpoint", false},
      {"loopback http without the test setting",
       {server.url("/latest.json")},
       "a2V5",
       "0.5.1-beta",
       false,
       "no_endpoint",
       false},
      {"no public key", {server.url("/latest.json")}, "", "0.5.1-beta", true, "no_endpoint", false},
      {"own version unreadable",
       {server.url("/latest.json")},
       "a2V5",
       "0.5",
       true,
       "updater unavailable: the application version is not a semantic version: unexpected end of input while "
       "parsing minor version number",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp f(c.endpoints, c.pubkey, c.version);
    auto options = f.options();
    // Overrides the test setting that FakeApp turns on, so that one row can show loopback HTTP
    // being refused.
    options.http.allow_loopback_http = c.allow_http;
    auto result = check_for_update(*f.app, options);
    if (c.fails) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.answer);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.answer);
    }
    EXPECT_FALSE(std::filesystem::exists(f.log_path()));
  }
  // The server is shared by all rows, so one look at the end proves that none of them sent a
  // request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CheckCommand, RequestCarriesHeadersAndFilledPlaceholders) {
  server.set("/latest.json", status_reply(204));
  // One placeholder is written with percent-encoded braces and must be filled like the plain ones.
  // The running version contains a plus sign, which has to arrive as %2B because a bare plus in a
  // query is often read as a space.
  FakeApp f({server.url("/latest.json?v={{current_version}}&t={{target}}&a=%7B%7Barch%7D%7D&b={{bundle_type}}")},
            key.public_key(), "1.0.0-rc.1+build.5");
  auto options = f.options();
  options.platform.installer = "nsis";
  ASSERT_EQ(check_for_update(*f.app, options), Json("no_update"));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/latest.json?v=1.0.0-rc.1%2Bbuild.5&t=linux&a=x86_64&b=nsis");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  // The header carries the version the program was built with, not the one given to this app, so
  // it differs from the `v` parameter above.
  EXPECT_EQ(seen[0].header("User-Agent"), std::string("murvo-updater/") + MURVO_VERSION);
}

TEST_F(CheckCommand, EndpointsAreTriedInOrder) {
  ScriptedServer second;
  struct Case {
    const char* name;
    Reply first, second;
    std::string answer;
  };
  // Has a version but no url, so it is fetched and read, and fails only when the package is
  // selected.
  Reply bad_doc = json_reply(doc(R"("version":"1.0.0")"));
  Reply good = json_reply(with_top(R"("version":"3.0.0")"));
  // An error from a document that was read outlasts a later 404, but any endpoint that gives a
  // good document clears what went wrong before it.
  const Case cases[] = {
      {"404 then a document", status_reply(404), good, "available:3.0.0"},
      {"bad document then 404: its error stays", bad_doc, status_reply(404),
       "update check failed: the `url` field was not set on the updater response"},
      {"bad document then a good one: the error is forgotten", bad_doc, good, "available:3.0.0"},
      {"404 then 500", status_reply(404), status_reply(500),
       "update check failed: Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.push("/latest.json", c.first);
    second.push("/latest.json", c.second);
    FakeApp f({server.url("/latest.json"), second.url("/latest.json")}, key.public_key());
    auto result = check_for_update(*f.app, f.options());
    // Success and error are both plain text here, so one expected string covers either outcome.
    EXPECT_EQ(result ? result->get<std::string>() : result.error(), c.answer);
  }
  // A dead first endpoint is remembered, then forgotten once the second answers.
  second.push("/latest.json", good);
  FakeApp f({"http://127.0.0.1:1/latest.json", second.url("/latest.json")}, key.public_key());
  EXPECT_EQ(check_for_update(*f.app, f.options()), Json("available:3.0.0"));
}

TEST_F(CheckCommand, TransportFailuresAndStalledFeeds) {
  FakeApp dead({"http://127.0.0.1:1/latest.json"}, key.public_key());
  auto refused = check_for_update(*dead.app, dead.options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "update check failed: error sending request: Couldn't connect to server");

  Reply stall;
  stall.stall = true;
  server.set("/latest.json", stall);
  FakeApp f({server.url("/latest.json")}, key.public_key());
  auto options = f.options();
  // Shortens the time a transfer may stand still, so the stalled feed ends in about a second of
  // real waiting.
  options.http.low_speed_time = std::chrono::seconds(1);
  auto stalled = check_for_update(*f.app, options);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "update check failed: error sending request: Timeout was reached");
}

TEST_F(CheckCommand, CheckGivesTheSelectedPackage) {
  // The matching entry comes second, so taking the first one listed would give the wrong url and
  // signature.
  server.set("/latest.json",
             json_reply(R"({"version":"2.0.0","notes":"n","pub_date":"2025-03-01T10:00:00Z","platforms":{)"
                        R"("windows-x86_64":{"url":"https://d.example/w","signature":"d2lu"},)"
                        R"("linux-x86_64":{"url":"https://d.example/l","signature":"bGlu"}}})"));
  FakeApp f({server.url("/latest.json")}, key.public_key());
  auto updater = Updater::build(*f.app, f.options());
  ASSERT_TRUE(updater) << updater.error();
  auto found = updater->check();
  // Two layers: the outer one is empty-handed on an error, the inner one when there is no update.
  // Both must hold before the double dereference below.
  ASSERT_TRUE(found && *found);
  const AvailableUpdate& u = **found;
  EXPECT_EQ(u.version, "2.0.0");
  EXPECT_EQ(u.current_version, "0.5.1-beta");
  EXPECT_EQ(u.download_url, "https://d.example/l");
  EXPECT_EQ(u.signature, "bGlu");
  EXPECT_EQ(u.target, "linux");
  EXPECT_EQ(u.notes, "n");
  // The whole document is kept with the update, including the entry for the other platform.
  EXPECT_EQ(u.document["platforms"].size(), 2u);
}

}  // namespace
}  // namespace murvo
