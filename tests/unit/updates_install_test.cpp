/*
 * Checks how an update gets from the feed onto the disk: the progress events, the two text helpers
 * for HTTP replies, the install command as a whole and the single step that replaces the
 * executable. The InstallCommand tests script a feed and a package on one server, call
 * install_update on a fake app, then compare the result text, the target's folder, the request
 * list and the recorded events. Both replies must be set before that call, since it fetches feed
 * and package in one go. The InstallStep tests need no server and go straight to install_package
 * or Updater::build.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include "unit/updates_fake_app.h"
#include "updates/updates.h"

namespace murvo {
namespace {

using namespace updates_test;

// One progress event taken out of its JSON. An empty optional stands for JSON null, so a total of
// 0 stays distinct from an unknown total.
struct Sent {
  std::uint64_t downloaded;
  std::optional<std::uint64_t> total;
  std::optional<unsigned> percent;
};

std::vector<Sent> progress_events(const FakeApp& f) {
  std::vector<Sent> out;
  for (const auto& e : f.events("murvo:update-install-progress")) {
    EXPECT_EQ(e.target, "");  // to every window
    // Exactly these keys, in this order.
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so this passes only while the JSON type keeps keys
    // in insertion order.
    for (auto it = e.payload.begin(); it != e.payload.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"downloaded", "total", "percent"}));
    Sent s{e.payload["downloaded"].get<std::uint64_t>(), std::nullopt, std::nullopt};
    if (!e.payload["total"].is_null()) s.total = e.payload["total"].get<std::uint64_t>();
    if (!e.payload["percent"].is_null()) s.percent = e.payload["percent"].get<unsigned>();
    out.push_back(s);
  }
  return out;
}

// With a usable total an event goes out only when the whole percent changes. With no total, or a
// total of 0, there is nothing to divide by, and each chunk sends an event with a null percent.
TEST(InstallProgress, EventsByChunk) {
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;
    std::optional<std::uint64_t> total;
    std::vector<std::optional<unsigned>> percents;  // of the events sent, in order
    std::vector<std::uint64_t> downloaded;          // of those events; empty: not checked
  };
  std::vector<std::size_t> bytes_1000(1000, 1);
  std::vector<std::optional<unsigned>> every_percent;
  std::vector<std::uint64_t> at_byte;
  // The first byte gives 1 x 100 / 1000 = 0 percent, and percent p is first reached at byte 10p.
  // That makes 101 events for 1,000 chunks; the other 899 stay silent.
  for (unsigned p = 0; p <= 100; ++p) {
    every_percent.push_back(p);
    at_byte.push_back(p == 0 ? 1 : p * 10);
  }
  // Percent is downloaded x 100 / total, rounded down and capped at 100. For 600/600/600 of 1000
  // it runs 60, 120 cut to 100, then 100 again, which sends nothing. For 1/1/98 it runs 0, 0, 10,
  // so the second chunk is silent. In the last case both products saturate, and 2^64 - 1 divided
  // by itself is 1 each time: one event.
  const Case cases[] = {
      {"400/400/200 of 1000", {400, 400, 200}, 1000, {40, 80, 100}, {400, 800, 1000}},
      {"one byte at a time", bytes_1000, 1000, every_percent, at_byte},
      {"no total: every chunk, null percent",
       {10, 20, 30},
       std::nullopt,
       {std::nullopt, std::nullopt, std::nullopt},
       {10, 30, 60}},
      {"total 0: null percent on every chunk", {5, 5}, 0, {std::nullopt, std::nullopt}, {5, 10}},
      {"longer than the total: 100 once", {600, 600, 600}, 1000, {60, 100}, {600, 1200}},
      {"same percent twice sends once", {1, 1, 98}, 1000, {0, 10}, {1, 100}},
      // downloaded x 100 saturates at 2^64 - 1 before the division
      {"saturating product", {std::size_t(-1) / 2, std::size_t(-1) / 2}, std::uint64_t(-1), {1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    // A new object for each case, because the byte count and the last percent sent carry over from
    // chunk to chunk.
    InstallProgress progress(*f.app);
    for (auto chunk : c.chunks) progress(chunk, c.total);
    auto sent = progress_events(f);
    // Fatal on a mismatch, since the loop below indexes the expected lists by the number of events
    // sent.
    ASSERT_EQ(sent.size(), c.percents.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].percent, c.percents[i]) << "event " << i;
      EXPECT_EQ(sent[i].total, c.total);
      if (!c.downloaded.empty()) {
        EXPECT_EQ(sent[i].downloaded, c.downloaded[i]) << "event " << i;
      }
    }
  }
}

TEST(InstallProgress, PayloadIsCompactWithNulls) {
  EXPECT_EQ(InstallProgress::payload(5, std::nullopt, std::nullopt).dump(),
            R"({"downloaded":5,"total":null,"percent":null})");
  // The largest 64-bit value must keep all its digits; passing through a double or a signed
  // integer would change it.
  EXPECT_EQ(InstallProgress::payload(18446744073709551615ull, 18446744073709551615ull, 100).dump(),
            R"({"downloaded":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

// The whole text must be decimal digits, with at most one leading plus; leading zeros are fine,
// spaces are not trimmed. 2^64 - 1 is the largest value taken, and one more gives no value instead
// of wrapping to 0.
TEST(ContentLength, ParsedStrictly) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"2048", 2048},
      {"+2048", 2048},
      {"002048", 2048},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {" 2048", std::nullopt},
      {"2048 ", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"2e3", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::parse_content_length(c.value), c.total) << "'" << c.value << "'";
}

// A code without a standard reason phrase gets a fixed placeholder, so the text keeps its shape of
// number and phrase. The download errors further down embed these same texts.
TEST(StatusText, CanonicalReasonOrUnknown) {
  EXPECT_EQ(updates::status_text(404), "404 Not Found");
  EXPECT_EQ(updates::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(updates::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(updates::status_text(418), "418 I'm a teapot");
}

// One server plays both the feed host and the package host. The app accepts signatures by key;
// other exists to sign with a key the app does not know.
class InstallCommand : public ::testing::Test {
 protected:
  // Must be an ELF image, since a correctly signed file of another format is still refused.
  void SetUp() override { package = elf_package(std::string(300000, 'n')); }

  // Feed offering 9.0.0 at /pkg with the given signature.
  void offer(const std::string& signature, std::string path = "/pkg") {
    Reply feed;
    feed.body = feed_json("9.0.0", server.url(path), signature);
    server.set("/latest.json", feed);
  }
  void serve_package(Reply r) { server.set("/pkg", std::move(r)); }
  Reply package_reply(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
  }
  // Built from the server's address and the fixture's public key, so each app reads whatever feed
  // is set at the time of the call.
  FakeApp make_app() { return FakeApp({server.url("/latest.json")}, key.public_key()); }

  ScriptedServer server;
  Signer key;
  Signer other;
  std::string package;
};

TEST_F(InstallCommand, InstallsTheVerifiedPackageInPlace) {
  offer(key.sign(package));
  serve_package(package_reply(package));
  FakeApp f = make_app();
  ::chmod(f.target.c_str(), 0750);
  // The target was just given mode 0750, which a newly created file would not normally have, so
  // the mode check below can tell a copied mode from a default one.
  auto result = install_update(*f.app, f.options());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "installed:9.0.0");
  EXPECT_EQ(read_text(f.target), package);
  struct stat st {};
  ASSERT_EQ(::stat(f.target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);  // the old file's mode, executable
  // Nothing else is left beside it.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(f.target.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"murvo"});

  auto downloads = server.requests();
  // Exactly two requests: the feed first, at index 0, then the package.
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[1].target, "/pkg");
  EXPECT_EQ(downloads[1].header("Accept"), "application/octet-stream");
  EXPECT_TRUE(downloads[1].header("User-Agent").starts_with("murvo-updater/"));

  auto sent = progress_events(f);
  ASSERT_FALSE(sent.empty());
  // The final event must account for the whole package. The total is known although the reply sets
  // no header for it, so the server announces the body's length itself.
  EXPECT_EQ(sent.back().downloaded, package.size());
  EXPECT_EQ(sent.back().percent, 100u);
  EXPECT_EQ(sent.back().total, package.size());
  EXPECT_FALSE(std::filesystem::exists(f.log_path()));  // the install command writes no log
}

// Each case stops the install at a different check, and each must leave the old executable alone
// in its folder. The events flag shows how far it got: a package with a body reports progress even
// when its signature then fails, because verification needs all the bytes.
TEST_F(InstallCommand, FailuresLeaveTheTargetAsItWas) {
  Signer::Options legacy;
  legacy.prehashed = false;
  Reply not_found;
  not_found.status = 404;
  not_found.body = "gone";
  Reply unknown;
  unknown.status = 599;
  Reply empty;
  Reply no_content;
  no_content.status = 204;
  Reply too_big;
  too_big.headers = {{"Content-Length", std::to_string(UPDATE_PACKAGE_MAX_BYTES + 1)}};
  // Announces 1,073,741,825 bytes, one over 1 GiB, but sends only four, so the refusal must come
  // from the header. The number is written out here and has to follow if the limit changes. The
  // literal is split because a hex escape would take the E of ELF as a further digit.
  too_big.raw =
      "HTTP/1.1 200 OK\r\nContent-Length: 1073741825\r\nConnection: close\r\n\r\n\x7f"
      "ELF";
  // Nothing has to listen on this address: the redirect is turned down for its scheme.
  Reply redirect_http;
  redirect_http.status = 302;
  redirect_http.headers = {{"Location", "http://localhost:9/pkg"}};
  // Signed with the right key in the table below, so the signature passes and the format check is
  // what rejects it.
  std::string not_elf = "#!/bin/sh\necho hi\n";

  struct Case {
    const char* name;
    std::string signature;
    Reply download;
    std::string error;  // after "download/install of 9.0.0 failed: "
    bool events;
  };
  // The flipped byte replaces byte 1000 and keeps the length, so only the content differs. An
  // empty 200 and a 204 are not errors of their own: zero bytes simply fail the signature, and
  // with no chunk there is no event.
  const Case cases[] = {
      {"flipped byte", key.sign(package), package_reply(package.substr(0, 1000) + "X" + package.substr(1001)),
       std::string(MINISIGN_VERIFICATION_FAILED), true},
      {"another key", other.sign(package), package_reply(package), std::string(MINISIGN_KEY_MISMATCH), true},
      {"legacy signature of other bytes", key.sign("other", legacy), package_reply(package),
       std::string(MINISIGN_VERIFICATION_FAILED), true},
      {"404", key.sign(package), not_found, "`Download request failed with status: 404 Not Found`", false},
      {"599", key.sign(package), unknown, "`Download request failed with status: 599 <unknown status code>`", false},
      {"200 with an empty body", key.sign(package), empty, std::string(MINISIGN_VERIFICATION_FAILED), false},
      {"204", key.sign(package), no_content, std::string(MINISIGN_VERIFICATION_FAILED), false},
      {"announced size over 1 GiB", key.sign(package), too_big, "the update package is larger than the 1 GiB limit",
       false},
      {"redirect away from https", key.sign(package), redirect_http, "refused redirect: the URL must use https", false},
      {"signed, but not an executable", key.sign(not_elf), package_reply(not_elf), "invalid updater binary format",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.signature);
    serve_package(c.download);
    // A new app for each case, so events and target start clean; the server and the keys are
    // shared.
    FakeApp f = make_app();
    auto result = install_update(*f.app, f.options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "download/install of 9.0.0 failed: " + c.error);
    EXPECT_EQ(read_text(f.target), "old executable");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.target.parent_path()),
                            std::filesystem::directory_iterator{}),
              1);
    EXPECT_EQ(!progress_events(f).empty(), c.events);
  }
}

// A copy the user cannot replace (a package manager's): refused at once, before any byte of the
// package is asked for.
TEST_F(InstallCommand, UnwritableFolderIsRefusedBeforeTheDownload) {
  offer(key.sign(package));
  serve_package(package_reply(package));
  FakeApp f = make_app();
  ::chmod(f.dir.path().c_str(), 0755);
  ::chmod(f.target.parent_path().c_str(), 0555);
  // Declared outside the block so that the result outlives it, and the checks below run with the
  // original user back in place.
  std::expected<Json, std::string> result;
  {
    // Root ignores permission bits and could write to the 0555 folder, so the test gives up root
    // for this block and stops if that did not take effect.
    WithoutRoot user;
    ASSERT_TRUE(user.in_effect());
    result = install_update(*f.app, f.options());
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "download/install of 9.0.0 failed: could not write the update beside the executable: Permission denied (os "
            "error 13)");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/latest.json") << "the feed server saw a package request";
  EXPECT_TRUE(progress_events(f).empty());
  EXPECT_EQ(read_text(f.target), "old executable");
}

TEST_F(InstallCommand, DownloadUrlMustBeHttps) {
  offer(key.sign(package));
  FakeApp f = make_app();
  auto options = f.options();
  // Replaces the feed that offer set. Version and signature are still good, which leaves the URL's
  // scheme as the only reason to refuse.
  Reply feed;
  feed.body = feed_json("9.0.0", "ftp://127.0.0.1/pkg", key.sign(package));
  server.set("/latest.json", feed);
  auto result = install_update(*f.app, options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "download/install of 9.0.0 failed: refused request: the URL must use https");
}

// Three ways to end before a download, told apart by their text: nothing newer is a success
// holding "no_update", a failed build starts with "updater unavailable", and a failed fetch with
// "update check failed".
TEST_F(InstallCommand, NothingNewerAndBuildOrCheckFailures) {
  Reply same;
  // The same version as the fake app's own, so it is not newer. The signature is not looked at on
  // this path.
  same.body = feed_json("0.5.1-beta", server.url("/pkg"), "c2ln");
  server.set("/latest.json", same);
  FakeApp f = make_app();
  EXPECT_EQ(install_update(*f.app, f.options()), Json("no_update"));
  EXPECT_TRUE(f.fake.shell->events_snapshot().empty());
  EXPECT_EQ(server.requests().size(), 1u);  // nothing downloaded

  FakeApp none;
  auto unavailable = install_update(*none.app, none.options());
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), "updater unavailable: Updater does not have any endpoints set.");

  Reply broken;
  broken.status = 500;
  server.set("/latest.json", broken);
  auto failed = install_update(*f.app, f.options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "update check failed: Could not fetch a valid release JSON from the remote");
}

// A folder the user cannot write: the OS error, and never a way around it. As root the
// check runs in a child that gives up root first.
TEST(InstallStep, UnwritableFolderFailsWithTheOsError) {
  TempDir tmp;
  auto dir = tmp.path() / "locked";
  std::filesystem::create_directories(dir);
  auto target = dir / "murvo";
  write_text(target, "old executable");
  ::chmod(dir.c_str(), 0555);
  ::chmod(tmp.path().c_str(), 0755);
  std::string package = elf_package("new");

  // The child cannot report through test assertions in its own process, so it sends the result
  // text back over this pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Giving up root cannot be undone within a process, so it happens in a child and the parent
  // keeps its rights.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first, because after setuid the process may no longer change it. Exit code 2
    // makes the parent's status check fail if root could not be dropped.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
    auto r = install_package(target, bytes_of(package));
    std::string text = r ? "ok" : r.error();
    (void)!::write(fds[1], text.data(), text.size());
    // Ends the child at once, so it neither goes on with the parent's half of the test nor runs
    // the TempDir destructor on the shared folder.
    _exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end, so read returns 0 once the child is gone; with that
  // end open the loop would wait forever.
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "could not write the update beside the executable: Permission denied (os error 13)");
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(read_text(target), "old executable");
}

TEST(InstallStep, ConcurrentInstallsNeverShareATemporaryFile) {
  TempDir tmp;
  auto target = tmp.path() / "murvo";
  write_text(target, "old executable");
  std::vector<std::string> packages;
  // Each package is filled with its own letter, a to h, so a file mixed from two of them would
  // equal none.
  for (int i = 0; i < 8; ++i) packages.push_back(elf_package(std::string(200000, static_cast<char>('a' + i))));
  std::vector<std::thread> installers;
  // The threads only count successes; the assertions run in the main thread after the joins.
  std::atomic<int> ok{0};
  for (const auto& p : packages)
    installers.emplace_back([&, p] { ok += install_package(target, bytes_of(p)).has_value(); });
  for (auto& t : installers) t.join();
  EXPECT_EQ(ok.load(), 8);
  std::string now = read_text(target);
  EXPECT_NE(std::find(packages.begin(), packages.end(), now), packages.end());  // one whole package, never a mix
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator{}), 1);
}

// The target is looked for in three places, in this order: the option, the app's recorded
// executable, the path resolver.
TEST(InstallStep, TargetDefaultsToTheRecordedExecutable) {
  FakeApp f({"https://updates.example/latest.json"}, "a2V5");
  f.app->executable = "/opt/murvo/murvo";
  UpdaterOptions o;
  auto u = Updater::build(*f.app, o);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->install_target(), "/opt/murvo/murvo");
  f.app->executable.clear();
  u = Updater::build(*f.app, o);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->install_target(), f.dir.path() / "murvo");  // the path resolver's running executable
  // A bare file name has no folder part. It is refused, not replaced by the resolver's path that
  // worked one step earlier.
  o.install_target = "murvo";
  u = Updater::build(*f.app, o);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), "Failed to determine updater package extract path.");
}

}  // namespace
}  // namespace murvo
