/*
 * Runs the automatic update task against a scripted local server on a virtual clock, then compares
 * its log, waits, restarts, events and the installed file with expected values. VirtualClock
 * supplies the task's hooks, so whatever the task spawns or sleeps on becomes a queued job that
 * runs only when a test calls run_until or advance. The launch check comes first and may install
 * and restart; the hourly checks after it announce a newer version. Each test sets the skip
 * variable, the server's replies and any work in progress before start_auto_update. WorkScene
 * drives the same commands a dictation or a meeting uses, to hold the restart back and let it go.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "app/commands.h"
#include "support/env_var.h"
#include "unit/hardening_support.h"
#include "unit/updates_fake_app.h"
#include "updates/auto_update.h"

namespace murvo {
namespace {

using namespace updates_test;

// Runs the task's jobs in time order without any real waiting. Jobs may be added from other
// threads (the end of a transcription sets the restart's settle time on the client's thread).
class VirtualClock {
 public:
  AutoUpdateHooks hooks(UpdaterOptions options, std::expected<void, std::string> restart_result) {
    AutoUpdateHooks h;
    h.options = std::move(options);
    h.spawn = [this](std::function<void()> job) { add(0, std::move(job)); };
    // The call is counted before the scripted result is returned, so a restart that fails also
    // shows as 1.
    h.restart = [this, restart_result]() {
      std::lock_guard lock(mutex_);
      ++restarts;
      return restart_result;
    };
    h.sleep = [this](std::chrono::seconds wait, std::function<void()> job) {
      {
        // This lock ends before add is called, because add takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        sleeps.push_back(static_cast<std::uint64_t>(wait.count()));
      }
      add(static_cast<std::uint64_t>(wait.count()), std::move(job));
    };
    return h;
  }
  // Runs every job due up to `horizon` seconds.
  void run_until(std::uint64_t horizon) {
    for (;;) {
      Job job;
      {
        std::lock_guard lock(mutex_);
        // The earliest due time wins and seq breaks ties, so jobs due in the same second run in
        // the order they were added.
        auto next = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) {
          return a.at != b.at ? a.at < b.at : a.seq < b.seq;
        });
        // A job due exactly at the horizon still runs. When nothing more is due, `now` stays at
        // the last job's time and does not move on to the horizon.
        if (next == jobs_.end() || next->at > horizon) return;
        // The job leaves the queue under the lock but runs after the lock is released: it may call
        // the sleep or restart hook, which lock the same mutex, and a push_back from there could
        // invalidate `next`.
        job = std::move(*next);
        jobs_.erase(next);
        now = job.at;
      }
      job.fn();
    }
  }
  // Runs what falls due within `seconds` from now.
  void advance(std::uint64_t seconds) { run_until(time() + seconds); }
  // Tells whether the task has ended its chain: a task that goes on hourly always has its next
  // check queued here.
  bool idle() const {
    std::lock_guard lock(mutex_);
    return jobs_.empty();
  }
  std::uint64_t time() const {
    std::lock_guard lock(mutex_);
    return now;
  }

  std::uint64_t now = 0;
  std::vector<std::uint64_t> sleeps;
  int restarts = 0;

 private:
  struct Job {
    std::uint64_t at = 0, seq = 0;
    std::function<void()> fn;
  };
  // The delay counts from `now`, which during a job is that job's own due time. Chained waits
  // therefore add up exactly: 60, 240 and 600 fall due at 60, 300 and 900.
  void add(std::uint64_t delay, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    jobs_.push_back({now + delay, seq_++, std::move(fn)});
  }
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
  std::uint64_t seq_ = 0;
};

using murvo::testing::EnvVar;

constexpr std::string_view kFailed = "launch check failed: Could not fetch a valid release JSON from the remote";
const std::string kAnnounce = "hourly check: 9.0.0 available — announcing";

struct TaskCase {
  const char* name;
  std::vector<int> launch_statuses;  // answers before the feed settles on `feed`: 500 fails, 204 is "no update"
  std::string feed;                  // "none" (204), "9.0.0" (signed package), "9.0.0-badsig"
  // nullopt leaves the variable unset; an empty string sets it without a value, which already
  // makes a dry run.
  std::optional<std::string> skip_env;
  std::expected<void, std::string> restart_result;
  std::uint64_t horizon;
  // Each wait asked for, including the last one, whose job lies beyond the horizon. With a horizon
  // of 7200 the checks run at 0, 3600 and 7200 and each asks for another 3600, so three entries go
  // with two hourly log lines.
  std::vector<std::uint64_t> sleeps;
  std::vector<std::string> log;
  int announcements;
  int restarts;
  // Whether the new package has replaced the executable. It stays true when the restart fails
  // afterwards, since the file is already in place by then.
  bool installed;
  bool endpoint = true;
};

TEST(AutoUpdateTask, PhasesOnAVirtualClock) {
  const std::string attempt1 = "launch check attempt 1 (dry_run=false)";
  // In the row with four failures the launch attempts run at 0, 60, 300 and 900. The hourly checks
  // then fall at 4500 and 8100, and 8100 is exactly the horizon of 900 + 7200, so there are two
  // announcements.
  const std::vector<TaskCase> cases = {
      {"up to date at launch, then hourly",
       {},
       "none",
       std::nullopt,
       {},
       7200,
       {3600, 3600, 3600},
       {attempt1, "up to date", "hourly check: up to date", "hourly check: up to date"},
       0,
       0,
       false},
      {"four failed launch checks",
       {500, 500, 500, 500},
       "9.0.0",
       std::nullopt,
       {},
       900 + 7200,
       {60, 240, 600, 3600, 3600, 3600},
       {attempt1, std::string(kFailed), "launch check attempt 2 (dry_run=false)", std::string(kFailed),
        "launch check attempt 3 (dry_run=false)", std::string(kFailed), "launch check attempt 4 (dry_run=false)",
        std::string(kFailed), "launch checks exhausted; hourly checks continue", kAnnounce, kAnnounce},
       2,
       0,
       false},
      {"a failure, then a success ends the launch phase",
       {500},
       "none",
       std::nullopt,
       {},
       60 + 3600,
       {60, 3600, 3600},
       {attempt1, std::string(kFailed), "launch check attempt 2 (dry_run=false)", "up to date",
        "hourly check: up to date"},
       0,
       0,
       false},
      {"empty MURVO_SKIP_AUTO_UPDATE is a dry run",
       {},
       "9.0.0",
       "",
       {},
       7200,
       {3600, 3600, 3600},
       {"launch check attempt 1 (dry_run=true)", "9.0.0 available — NOT installing (dry run)", kAnnounce, kAnnounce},
       2,
       0,
       false},
      {"launch install restarts once",
       {},
       "9.0.0",
       std::nullopt,
       {},
       100000,
       {},
       {attempt1, "9.0.0 available — downloading", "installed 9.0.0, restarting"},
       0,
       1,
       true},
      {"failed install goes on hourly",
       {},
       "9.0.0-badsig",
       std::nullopt,
       {},
       7200,
       {3600, 3600, 3600},
       {attempt1, "9.0.0 available — downloading",
        "download/install of 9.0.0 failed: The signature verification failed", kAnnounce, kAnnounce},
       2,
       0,
       false},
      {"failed restart goes on hourly",
       {},
       "9.0.0",
       std::nullopt,
       std::unexpected(std::string("could not restart Murvo: No such file or directory (os error 2)")),
       3600,
       {3600, 3600},
       {attempt1, "9.0.0 available — downloading", "installed 9.0.0, restarting",
        "restart failed: could not restart Murvo: No such file or directory (os error 2)", kAnnounce},
       1,
       1,
       true},
      {"no updater: one line and nothing more",
       {},
       "none",
       std::nullopt,
       {},
       100000,
       {},
       {"updater unavailable, skipping: Updater does not have any endpoints set."},
       0,
       0,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVar skip("MURVO_SKIP_AUTO_UPDATE", c.skip_env);
    ScriptedServer server;
    Signer key;
    std::string package = elf_package(std::string(4096, 'u'));
    // The queued statuses are used up one per check before the standing reply set below takes
    // over.
    for (int status : c.launch_statuses) {
      Reply r;
      r.status = status;
      server.push("/latest.json", r);
    }
    Reply feed;
    if (c.feed == "none") {
      feed.status = 204;
    } else {
      // For "9.0.0-badsig" the signature is made with the right key but over one byte more than
      // the server sends, so the download succeeds and only the verification fails.
      std::string sig = key.sign(c.feed == "9.0.0" ? package : package + "x");
      feed.body = feed_json("9.0.0", server.url("/pkg"), sig);
    }
    server.set("/latest.json", feed);
    Reply pkg;
    pkg.body = package;
    server.set("/pkg", pkg);

    std::vector<std::string> endpoints;
    // Without an endpoint the updater cannot be built, and the task ends after one log line with
    // no job left.
    if (c.endpoint) endpoints.push_back(server.url("/latest.json"));
    FakeApp f(endpoints, key.public_key());
    VirtualClock clock;
    start_auto_update(*f.app, clock.hooks(f.options(), c.restart_result));
    clock.run_until(c.horizon);

    EXPECT_EQ(clock.sleeps, c.sleeps);
    EXPECT_EQ(f.log(), c.log);
    EXPECT_EQ(clock.restarts, c.restarts);
    // Compares the bytes on disk, so a failed verification must leave the old file untouched.
    EXPECT_EQ(read_text(f.target), c.installed ? package : "old executable");
    auto announced = f.events("murvo:update-available");
    EXPECT_EQ(static_cast<int>(announced.size()), c.announcements);
    for (const auto& e : announced) EXPECT_EQ(e.payload, nlohmann::ordered_json("9.0.0"));
    EXPECT_TRUE(f.events("murvo:update-install-progress").empty());  // the task reports no progress
    // A failed restart also counts as 1 but goes on with hourly checks, so the queue is expected
    // to be empty only when the restart succeeded.
    if (c.restarts == 1 && c.restart_result) {
      EXPECT_TRUE(clock.idle());  // nothing runs after the restart
    }
  }
}

// A copy the user cannot replace: the launch install fails at once without a download, and the
// hourly checks say so once per version, not every hour.
TEST(AutoUpdateTask, UnwritableFolderIsRefusedOnceAVersion) {
  // Shared tail of the refusal line; the version goes in front of it, because the line is expected
  // once for 9.0.0 and once more for 9.0.1.
  const std::string refused =
      " failed: could not write the update beside the executable: Permission denied (os error 13)";
  struct Case {
    const char* name;
    std::optional<std::string> skip_env;
    std::vector<std::string> first_log;  // up to 3 hours
  };
  // Up to 3 hours there are checks at 0, 3600, 7200 and 10800. In the first row the launch install
  // logs the refusal; in the second the launch installs nothing, so the refusal follows the first
  // hourly announcement instead.
  const Case cases[] = {
      {"the launch install is refused, the hourly checks stay quiet about it",
       std::nullopt,
       {"launch check attempt 1 (dry_run=false)", "9.0.0 available — downloading",
        "download/install of 9.0.0" + refused, kAnnounce, kAnnounce, kAnnounce}},
      {"a dry run leaves it to the first hourly check",
       "",
       {"launch check attempt 1 (dry_run=true)", "9.0.0 available — NOT installing (dry run)", kAnnounce,
        "download/install of 9.0.0" + refused, kAnnounce, kAnnounce}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVar skip("MURVO_SKIP_AUTO_UPDATE", c.skip_env);
    ScriptedServer server;
    Signer key;
    std::string package = elf_package(std::string(4096, 'u'));
    serve_signed_update(server, key, package);
    FakeApp f({server.url("/latest.json")}, key.public_key());
    ::chmod(f.dir.path().c_str(), 0755);
    ::chmod(f.target.parent_path().c_str(), 0555);
    // The log folder is made and opened to all users before the privileges are dropped, since the
    // task writes its log as the unprivileged user.
    std::filesystem::create_directories(f.log_path().parent_path());
    ::chmod(f.log_path().parent_path().c_str(), 0777);  // the log stays writable
    VirtualClock clock;
    {
      // Root ignores the write permission bits, so the 0555 folder refuses the update only while
      // the test runs as an ordinary user.
      WithoutRoot user;
      ASSERT_TRUE(user.in_effect());
      start_auto_update(*f.app, clock.hooks(f.options(), {}));
      clock.run_until(3 * 3600);
      EXPECT_EQ(f.log(), c.first_log);

      // a newer version is worth one more line
      Reply newer;
      // Only the version number changes; the package and the key stay the same.
      newer.body = feed_json("9.0.1", server.url("/pkg"), key.sign(package));
      server.set("/latest.json", newer);
      clock.run_until(5 * 3600);
    }
    auto log = f.log();
    // The checks at 14400 and 18000 add three lines: an announcement with the refusal, then an
    // announcement alone.
    ASSERT_EQ(log.size(), c.first_log.size() + 3);
    EXPECT_EQ(log[c.first_log.size()], "hourly check: 9.0.1 available — announcing");
    EXPECT_EQ(log[c.first_log.size() + 1], "download/install of 9.0.1" + refused);
    EXPECT_EQ(log[c.first_log.size() + 2], "hourly check: 9.0.1 available — announcing");
    // The log says "downloading" even here, so the request list is what shows that the folder was
    // tried before a package was fetched.
    for (const auto& r : server.requests()) EXPECT_EQ(r.target, "/latest.json") << "a package was asked for";
    EXPECT_EQ(read_text(f.target), "old executable");
  }
}

TEST(AutoUpdateTask, DryRunFlagIsReadOnceAtStart) {
  EnvVar skip("MURVO_SKIP_AUTO_UPDATE", std::nullopt);
  ScriptedServer server;
  Signer key;
  Reply fail;
  fail.status = 500;
  // A standing reply rather than a queued one, so both launch attempts fail.
  server.set("/latest.json", fail);
  FakeApp f({server.url("/latest.json")}, key.public_key());
  VirtualClock clock;
  start_auto_update(*f.app, clock.hooks(f.options(), {}));
  // Runs the first attempt only; its retry waits at second 60, which leaves room to change the
  // variable in between.
  clock.run_until(0);
  ::setenv("MURVO_SKIP_AUTO_UPDATE", "1", 1);
  clock.run_until(60);
  auto log = f.log();
  // Two lines per failed attempt: the attempt and its error. The second attempt's line sits at
  // index 2 and must still say dry_run=false.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2], "launch check attempt 2 (dry_run=false)");
}

// Timers that never fire: the indicator's auto-hide stays pending, as it does for the 90 s a
// dictation may be "processing".
class HeldTimers final : public Timers {
 public:
  // The callback is dropped, so the indicator phase changes only when a test step sets it.
  void after(std::chrono::milliseconds, std::function<void()>) override {}
};

// What a dictation or a meeting has under way, set and cleared through the commands the page
// and the meeting screen call.
struct WorkScene {
  App& app;
  std::optional<hardening::HostileServer> backend;
  std::future<CommandResult> transcribed;

  void phase(const std::string& name) {
    // The current phase lives in the app and is handed back to the command that changes it.
    ASSERT_TRUE(murvo_set_recording_indicator_phase(app, app.indicator_phase, name)) << name;
  }
  void tray(bool recording) { (void)murvo_set_tray_recording(app, *app.tray_blink, app.tray_blink, recording); }
  // A transcription whose backend holds its answer until the backend goes away.
  void transcribe() {
    backend.emplace();
    // With a stalled answer the transcription stays under way for as long as the test needs,
    // without depending on real time.
    backend->push({hardening::Behaviour::stall});
    TranscribeArgs args;
    args.audio_base64 = "UklGRg==";
    args.mime_type = "audio/wav";
    args.mode = "dictation";
    args.target_language = "en";
    args.backend_url = backend->base_url();
    args.auth_token = "t";
    // The promise is shared because the callback runs after this method has returned; sharing also
    // keeps the lambda copyable, which a captured promise would not.
    auto answer = std::make_shared<std::promise<CommandResult>>();
    transcribed = answer->get_future();
    transcribe_microphone_audio(app, std::move(args), [answer](CommandResult r) { answer->set_value(std::move(r)); });
  }
  void end_transcription() {
    // Destroying the server breaks the held connection, and that ends the transcription. Needs an
    // earlier transcribe, as waiting on a future without shared state is undefined. What the
    // answer says does not matter here, only that it arrives.
    backend.reset();
    ASSERT_EQ(transcribed.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "no answer";
  }
  void meeting(bool running) {
    auto done = running ? start_meeting_capture(app) : stop_meeting_capture(app);
    ASSERT_TRUE(done) << done.error();
  }
};

// The launch install restarts only while nothing is under way; otherwise once it has all ended
// and stayed ended for the settle time. Each case's steps end its work one by one: the restart
// follows the last step, never an earlier one.
TEST(AutoUpdateTask, TheLaunchRestartWaitsForTheWorkInProgress) {
  using Step = std::function<void(WorkScene&)>;
  struct Case {
    const char* name;
    Step begin;  // empty: nothing under way
    std::vector<Step> ends;
  };
  const Case cases[] = {
      {"nothing under way: at once", {}, {}},
      {"a dictation being recorded",
       [](WorkScene& w) {
         w.tray(true);
         w.phase("recording");
       },
       {[](WorkScene& w) {
          // The tray stops recording, but the "processing" phase still counts as work, so this
          // step must not lead to a restart.
          w.tray(false);
          w.phase("processing");
        },
        [](WorkScene& w) { w.phase("done"); }}},
      {"a dictation being transcribed",
       [](WorkScene& w) {
         // Two things are under way at once, the phase and the transcription; ending only the
         // transcription must keep the restart waiting.
         w.phase("processing");
         w.transcribe();
       },
       {[](WorkScene& w) { w.end_transcription(); }, [](WorkScene& w) { w.phase("done"); }}},
      {"a transcription alone (a streamed chunk)", [](WorkScene& w) { w.transcribe(); }, {[](WorkScene& w) {
         w.end_transcription();
       }}},
      {"the next dictation starts within the settle time",
       [](WorkScene& w) { w.phase("recording"); },
       {[](WorkScene& w) {
          // Work ends and starts again before the clock moves, so when the settle time runs out
          // there is new work and the restart has to wait once more.
          w.phase("done");
          w.phase("recording");
        },
        [](WorkScene& w) { w.phase("hidden"); }}},
      {"a meeting being captured", [](WorkScene& w) { w.meeting(true); }, {[](WorkScene& w) { w.meeting(false); }}},
  };
  const std::string waiting = "installed 9.0.0; restarting once the dictation or meeting in progress has ended";
  const std::vector<std::string> installed = {"launch check attempt 1 (dry_run=false)",
                                              "9.0.0 available — downloading"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVar skip("MURVO_SKIP_AUTO_UPDATE", std::nullopt);
    ScriptedServer server;
    Signer key;
    std::string package = elf_package(std::string(4096, 'w'));
    serve_signed_update(server, key, package);
    FakeApp f({server.url("/latest.json")}, key.public_key());
    HeldTimers timers;
    f.app->timers = &timers;
    WorkScene scene{*f.app, {}, {}};
    if (c.begin) c.begin(scene);

    VirtualClock clock;
    start_auto_update(*f.app, clock.hooks(f.options(), {}));
    // With nothing under way the restart happens inside the launch job itself: no wait is recorded
    // and the log has no waiting line.
    if (!c.begin) {
      clock.run_until(3 * 3600);
      EXPECT_EQ(clock.restarts, 1);
      EXPECT_TRUE(clock.sleeps.empty());
      auto log = installed;
      log.push_back("installed 9.0.0, restarting");
      EXPECT_EQ(f.log(), log);
      continue;
    }
    // hours of work: the new version is in place, and the task only waits (no hourly checks)
    clock.run_until(3 * 3600);
    EXPECT_EQ(read_text(f.target), package);
    EXPECT_EQ(clock.restarts, 0);
    // The queue is empty while work goes on: the task does not poll, and the end of the work is
    // what queues the next job.
    EXPECT_TRUE(clock.idle());
    auto log = installed;
    log.push_back(waiting);
    EXPECT_EQ(f.log(), log);
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      SCOPED_TRACE("after end step " + std::to_string(i + 1));
      c.ends[i](scene);
      // The step has run before the clock advances, so a settle wait it begins is due exactly at
      // the end of this advance.
      clock.advance(RESTART_SETTLE_SECS);
      bool last = i + 1 == c.ends.size();
      EXPECT_EQ(clock.restarts, last ? 1 : 0);
    }
    log.push_back("installed 9.0.0, restarting");
    EXPECT_EQ(f.log(), log);    // the wait is logged once, however often it waited again
    EXPECT_TRUE(clock.idle());  // nothing runs after the restart
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(clock.sleeps.empty());
    EXPECT_EQ(clock.sleeps.back(), RESTART_SETTLE_SECS);
  }
}

}  // namespace
}  // namespace murvo
