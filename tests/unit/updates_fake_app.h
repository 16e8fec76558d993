#pragma once
// An application handle on the fake platform for the updater's tests: local data in a
// temporary folder, the updater settings given, plain HTTP to 127.0.0.1 allowed.
#include <memory>

#include "app/app.h"
#include "fake/fake_platform.h"
#include "unit/updates_test_support.h"
#include "updates/updater.h"

namespace murvo::updates_test {

struct FakeApp {
  explicit FakeApp(std::vector<std::string> endpoints = {}, std::string pubkey = "", std::string version = "0.5.1-beta")
      : fake(platform::fake::make_fake_platform()), runtime(1, 1) {
    fake.paths->root = dir.path();
    context.version = std::move(version);
    context.updater.endpoints = std::move(endpoints);
    context.updater.pubkey = std::move(pubkey);
    app.reset(new App{*fake.platform, context, runtime});
    target = dir.path() / "bin" / "murvo";
    std::filesystem::create_directories(target.parent_path());
    write_text(target, "old executable");
  }

  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  UpdaterOptions options() const {
    UpdaterOptions o;
    o.http.allow_loopback_http = true;
    // Points the install at the file in the temporary folder, so an update never replaces the
    // running test program.
    o.install_target = target;
    return o;
  }
  std::filesystem::path log_path() const { return dir.path() / "com.murvo.desktop" / "updater.log"; }
  std::vector<std::string> log() const { return log_messages(log_path()); }
  std::vector<platform::fake::EmittedEvent> events(std::string_view name) const {
    std::vector<platform::fake::EmittedEvent> out;
    for (auto& e : fake.shell->events_snapshot())
      if (e.event == name) out.push_back(e);
    return out;
  }

  // Members are destroyed in reverse order, so the app goes before the runtime and platform it was
  // built on, and the folder goes last.
  TempDir dir;
  platform::fake::FakePlatform fake;
  Context context;
  Runtime runtime;
  std::unique_ptr<App> app;
  std::filesystem::path target;
};

}  // namespace murvo::updates_test
