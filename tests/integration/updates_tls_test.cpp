// The updater against real parts: a TLS feed on 127.0.0.1 with a certificate made here by
// openssl (its CA injected, nothing else trusted), packages signed by the minisign tool, real
// files, the Linux path resolver and shell, the run time's real timers, and the core's restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/env_var.h"
#include "app/app.h"
#include "linux/factories.h"
#include "support/harness_client.h"
#include "unit/updates_test_support.h"
#include "updates/auto_update.h"
#include "updates/updates.h"

namespace murvo {
namespace {

using namespace updates_test;
namespace fs = std::filesystem;

// A non-zero exit is recorded as a failure of the current test, but ASSERT_EQ returns only from
// this helper, so the caller carries on. Stdin is /dev/null so that a tool that asks for input
// gets end of file instead of hanging the test.
void run(const std::string& command) {
  int rc = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << command;
}

using murvo::testing::EnvVar;

// Made once: the test CA and the server's certificate, two minisign key pairs, the package.
struct Fixtures {
  TempDir dir;
  fs::path ca, leaf, leaf_key, package;
  std::string pubkey, other_sec;
  fs::path sec;

  Fixtures() {
    auto p = [&](const char* name) { return (dir.path() / name).string(); };
    // The self-signed CA. -nodes leaves the key unencrypted, so signing the server certificate
    // below needs no passphrase.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=murvo-test-ca"
        " -keyout " +
        p("ca.key") + " -out " + p("ca.pem"));
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout " +
        p("leaf.key") + " -out " + p("leaf.csr"));
    write_text(dir.path() / "leaf.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    run("openssl x509 -req -days 2 -in " + p("leaf.csr") + " -CA " + p("ca.pem") + " -CAkey " + p("ca.key") +
        " -CAcreateserial -extfile " + p("leaf.ext") + " -out " + p("leaf.pem"));
    ca = p("ca.pem");
    leaf = p("leaf.pem");
    leaf_key = p("leaf.key");

    // -W makes a key without a password; with stdin closed off by run() a prompt could not be
    // answered.
    run("minisign -G -W -p " + p("key.pub") + " -s " + p("key.sec"));
    run("minisign -G -W -p " + p("other.pub") + " -s " + p("other.sec"));
    // The whole text of the .pub file is encoded, not just its key line. sign() encodes the
    // signature file in the same way.
    pubkey = base64_text(read_text(p("key.pub")));
    sec = p("key.sec");
    other_sec = p("other.sec");

    // The package is a real program: the restart test runs it.
    package = p("murvo-9.0.0");
    fs::copy_file("/usr/bin/touch", package);
  }

  // The Base64 of the signature file the minisign tool writes for `file`.
  std::string sign(const fs::path& file, const std::string& key, bool legacy = false) const {
    fs::path sig = file.string() + ".minisig";
    // The signature path depends only on the file, so each call replaces the previous signature.
    // Removing it first keeps a failed run from handing back the old one.
    fs::remove(sig);
    // -l signs the file's bytes directly instead of their hash. -t sets the trusted comment that
    // the refusal test later edits.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + key + " -m " + file.string() + " -x " +
        sig.string() + " -t 'murvo 9.0.0'");
    return base64_text(read_text(sig));
  }
};

// Built on the first call, so a run that needs no fixtures never starts openssl or minisign. The
// object is not deleted, so the reference holds until the process ends.
Fixtures& fixtures() {
  static Fixtures* f = new Fixtures();
  return *f;
}

// An application handle on the Linux path resolver and shell; local data under a temporary
// XDG_DATA_HOME.
struct LinuxApp {
  // The variable is set in the initializer list, before the body makes the path resolver, so that
  // local data resolves below this object's own directory.
  explicit LinuxApp(std::vector<std::string> endpoints) : xdg("XDG_DATA_HOME", dir.path().string()), runtime(2, 1) {
    platform.shell = platform::linux_backend::make_gtk_shell();
    platform.paths = platform::linux_backend::make_xdg_paths();
    // Keeps each emitted event for payloads(). Events can come from run time threads, hence the
    // lock. The tap holds `this`, so the object must stay where it was built.
    platform.shell->add_emit_tap([this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), payload);
    });
    context.version = "0.5.1-beta";
    context.updater.endpoints = std::move(endpoints);
    context.updater.pubkey = fixtures().pubkey;
    app.reset(new App{platform, context, runtime});
    // The target gets a directory of its own, so a test can count its entries to find leftovers.
    // The script stands for the old version, and tests compare its exact text.
    target = dir.path() / "bin" / "murvo";
    fs::create_directories(target.parent_path());
    write_text(target, "#!/bin/sh\nexit 3\n");
    ::chmod(target.c_str(), 0755);
  }
  // Members go in reverse order, so `app` would be destroyed before `runtime`. Stopping here ends
  // the tasks while the app, the events and the mutex still exist.
  ~LinuxApp() { runtime.stop(); }

  UpdaterOptions options() const {
    UpdaterOptions o;
    o.http.ca_file = fixtures().ca.string();
    o.install_target = target;
    return o;
  }
  fs::path log_path() const { return dir.path() / "com.murvo.desktop" / "updater.log"; }
  // Waits until the log holds `count` lines (the limit only ends a hang).
  std::vector<std::string> wait_log(std::size_t count) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto lines = log_messages(log_path());
      // At the limit the lines found so far are returned, so the caller's comparison fails and
      // shows them. More than `count` lines are returned too.
      if (lines.size() >= count || std::chrono::steady_clock::now() > end) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::vector<nlohmann::ordered_json> payloads(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::ordered_json> out;
    for (auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }

  // Declared first because `xdg` reads its path while being built; it is also destroyed last,
  // after the variable's guard.
  TempDir dir;
  EnvVar xdg;
  platform::Platform platform;
  Context context;
  Runtime runtime;
  std::unique_ptr<App> app;
  fs::path target;
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

class UpdatesOverTls : public ::testing::Test {
 protected:
  UpdatesOverTls() : server(fixtures().leaf.string(), fixtures().leaf_key.string()) {}

  // Publishes version 9.0.0 with a package URL on this same server. The signature is pasted into
  // the JSON unescaped, which works because Base64 has no quotes or backslashes. The package
  // itself is set separately, by serve().
  void offer(const std::string& signature) {
    Reply feed;
    feed.headers = {{"Content-Type", "application/json"}};
    feed.body =
        R"({"version":"9.0.0","notes":"n","pub_date":"2025-03-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
        server.url("/murvo-9.0.0") + R"(","signature":")" + signature + R"("}}})";
    server.set("/latest.json", feed);
  }
  void serve(std::string bytes) {
    Reply r;
    r.body = std::move(bytes);
    server.set("/murvo-9.0.0", r);
  }

  ScriptedServer server;
};

TEST_F(UpdatesOverTls, CheckFindsTheNewVersionOnlyWithTheTestCa) {
  // serve() is not called: a check reads the feed and does not need the package.
  offer(fixtures().sign(fixtures().package, fixtures().sec.string()));
  LinuxApp a({server.url("/latest.json")});
  EXPECT_EQ(check_for_update(*a.app, a.options()), nlohmann::ordered_json("available:9.0.0"));
  EXPECT_EQ(log_messages(a.log_path()), std::vector<std::string>{"manual/banner check: available:9.0.0"});

  // The same feed and application without the injected CA: the request must now fail on the
  // certificate, which shows that the success above came from that CA.
  UpdaterOptions system_trust = a.options();
  system_trust.http.ca_file.clear();
  auto untrusted = check_for_update(*a.app, system_trust);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(),
            "update check failed: error sending request: SSL peer certificate or SSH remote key was not OK");
}

TEST_F(UpdatesOverTls, InstallWritesThePackageOverTheTarget) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    offer(fixtures().sign(fixtures().package, fixtures().sec.string(), legacy));
    std::string package = read_text(fixtures().package);
    serve(package);
    // A new LinuxApp for each pass puts the old script back as the target, so the second pass
    // can't succeed on the first one's result.
    LinuxApp a({server.url("/latest.json")});
    auto result = install_update(*a.app, a.options());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "installed:9.0.0");
    EXPECT_EQ(read_text(a.target), package);
    EXPECT_EQ(::access(a.target.c_str(), X_OK), 0);
    auto progress = a.payloads("murvo:update-install-progress");
    // Must stop the test when empty, because back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    // The last event must report completion: for a package of 1000 bytes, downloaded 1000, total
    // 1000, percent 100. Comparing the dump also fixes the order of the keys.
    EXPECT_EQ(progress.back().dump(), R"({"downloaded":)" + std::to_string(package.size()) + R"(,"total":)" +
                                          std::to_string(package.size()) + R"(,"percent":100})");
    EXPECT_FALSE(fs::exists(a.log_path()));
  }
}

TEST_F(UpdatesOverTls, RefusedPackagesLeaveTheTargetUnchanged) {
  const Fixtures& fx = fixtures();
  std::string package = read_text(fx.package);
  std::string good = fx.sign(fx.package, fx.sec.string());
  std::string flipped = package;
  // Changes one bit in the middle, so the size stays right and only the signature can tell.
  flipped[flipped.size() / 2] ^= 0x20;

  // Read before the case table is built: signing with the other key there overwrites this same
  // file.
  std::string sig_file = read_text(fx.package.string() + ".minisig");
  std::string edited = sig_file;
  auto at = edited.find("trusted comment: murvo 9.0.0");
  ASSERT_NE(at, std::string::npos);
  // The 28 characters are the whole searched text. The package's own signature stays valid, but
  // minisign also signs the trusted comment, so the edit must be refused.
  edited.replace(at, 28, "trusted comment: murvo 9.9.9");

  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    int status;
    std::string error;
  };
  // Each row breaks one thing: the bytes, the comment, the key or the HTTP status. A wrong key has
  // its own message, since it is recognised before any signature is compared.
  const Case cases[] = {
      {"flipped package byte", good, flipped, 200, "The signature verification failed"},
      {"edited trusted comment", base64_text(edited), package, 200, "The signature verification failed"},
      {"another key", fx.sign(fx.package, fx.other_sec), package, 200,
       "The signature was created with a different key than the one provided"},
      {"404", good, "missing", 404, "`Download request failed with status: 404 Not Found`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.signature);
    Reply r;
    r.status = c.status;
    r.body = c.served;
    server.set("/murvo-9.0.0", r);
    LinuxApp a({server.url("/latest.json")});
    auto result = install_update(*a.app, a.options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "download/install of 9.0.0 failed: " + c.error);
    EXPECT_EQ(read_text(a.target), "#!/bin/sh\nexit 3\n");
    // Only the target may be left in its directory, so no partial download or backup stays beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(a.target.parent_path()), fs::directory_iterator{}), 1);
  }
}

TEST_F(UpdatesOverTls, DryRunChecksAndDoesNotInstall) {
  // With the variable set, the log below reports dry_run=true; the launch install test passes
  // std::nullopt and gets dry_run=false.
  EnvVar skip("MURVO_SKIP_AUTO_UPDATE", "");
  offer(fixtures().sign(fixtures().package, fixtures().sec.string()));
  serve(read_text(fixtures().package));
  LinuxApp a({server.url("/latest.json")});
  AutoUpdateHooks hooks;
  hooks.options = a.options();
  int restarts = 0;
  // Counts calls in place of restarting. The counter is a plain int, so it is read only after the
  // run time has stopped.
  hooks.restart = [&restarts]() -> std::expected<void, std::string> {
    ++restarts;
    return {};
  };
  start_auto_update(*a.app, hooks);
  auto lines = a.wait_log(2);
  EXPECT_EQ(lines, (std::vector<std::string>{"launch check attempt 1 (dry_run=true)",
                                             "9.0.0 available — NOT installing (dry run)"}));
  a.runtime.stop();  // the hourly wait is cancelled
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(read_text(a.target), "#!/bin/sh\nexit 3\n");
  // One request means the package was never asked for, although it was being served.
  EXPECT_EQ(server.requests().size(), 1u);  // the feed only
  EXPECT_TRUE(a.payloads("murvo:update-available").empty());
}

// The launch install replaces the recorded executable and the core's restart runs the new one
// with the recorded arguments (the package here is touch(1): it leaves the marker file).
TEST_F(UpdatesOverTls, LaunchInstallRestartsIntoTheNewExecutable) {
  EnvVar skip("MURVO_SKIP_AUTO_UPDATE", std::nullopt);
  offer(fixtures().sign(fixtures().package, fixtures().sec.string()));
  serve(read_text(fixtures().package));
  LinuxApp a({server.url("/latest.json")});
  fs::path marker = a.dir.path() / "restarted";
  a.app->executable = a.target.string();
  a.app->arguments = {marker.string()};
  AutoUpdateHooks hooks;
  hooks.options = a.options();
  hooks.options.install_target.reset();  // the recorded executable
  // No restart hook is set here, so the core's own restart runs with the executable and arguments
  // recorded above.
  start_auto_update(*a.app, hooks);
  auto lines = a.wait_log(3);
  EXPECT_EQ(lines, (std::vector<std::string>{"launch check attempt 1 (dry_run=false)", "9.0.0 available — downloading",
                                             "installed 9.0.0, restarting"}));
  // The restarted program is a separate process, so the test can only poll for the file it
  // creates.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(read_text(a.target), read_text(fixtures().package));
}

// The shipped build has no feed configured: the task says so once, the commands answer.
TEST(UpdatesInTheApp, DefaultBuildHasNoEndpoint) {
  // The expectations below hold only for a build without endpoints, so any other build skips the
  // test.
  if (!build_generated_context().updater.endpoints.empty()) GTEST_SKIP() << "this build has an update feed";
  TempDir data;
  testing::HarnessClient h({{"XDG_DATA_HOME", data.path().string()}});
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  auto check = h.call("murvo_check_for_update");
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->ok) << check->error;
  // Without an endpoint the check succeeds with a plain value, while the install below is an
  // error.
  EXPECT_EQ(check->value, "no_endpoint");
  auto install = h.call("murvo_install_update");
  ASSERT_TRUE(install);
  EXPECT_FALSE(install->ok);
  EXPECT_EQ(install->error, "updater unavailable: Updater does not have any endpoints set.");
  EXPECT_EQ(h.close_and_wait(), 0);
  // Read after the process has ended, so a repeated message would show up as a second line.
  EXPECT_EQ(log_messages(data.path() / "com.murvo.desktop" / "updater.log"),
            std::vector<std::string>{"updater unavailable, skipping: Updater does not have any endpoints set."});
}

}  // namespace
}  // namespace murvo
