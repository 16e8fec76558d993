/*
 * Scripted autostart, proxy lookup and data paths: a test sets public fields, the code under test
 * calls through the interfaces, and the test reads back what was stored. The proxy and path fakes
 * fail for as long as their error is set, and the proxy fake alone takes a lock.
 */
#pragma once
// Simple fakes of the remaining needs. Each records its calls and can be told to fail.
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "fake/fake_audio.h"
#include "fake/fake_desktop_text.h"
#include "fake/fake_tray_credentials.h"
#include "platform/platform.h"

namespace platform::fake {

class FakeAutostart final : public Autostart {
 public:
  Result<bool> is_enabled() override { return enabled; }
  Outcome enable(const std::string& exe) override {
    enabled = true;
    executable = exe;
    return {};
  }
  Outcome disable() override {
    // The executable from the last enable stays readable afterwards.
    enabled = false;
    return {};
  }
  bool enabled = false;
  std::string executable;
};

// The desktop's proxy choice, scripted; the default is no proxy.
class FakeProxyResolver final : public ProxyResolver {
 public:
  Result<std::vector<std::string>> lookup(std::string_view url) override {
    std::lock_guard lock(mutex);
    // Recorded before the error check, so failed lookups appear in asked too.
    asked.emplace_back(url);
    if (error) return fail(*error);
    return answer;
  }
  std::mutex mutex;
  std::vector<std::string> answer{"direct://"};
  std::optional<std::string> error;
  std::vector<std::string> asked;
};

class FakePaths final : public Paths {
 public:
  Result<std::filesystem::path> app_data_dir() override {
    if (error) return fail(*error);
    return root / "com.murvo.desktop";
  }
  // Shares app_data_dir, so both directories are the same path and one error fails both;
  // executable_path ignores error.
  Result<std::filesystem::path> local_data_dir() override { return app_data_dir(); }
  Result<std::filesystem::path> executable_path() override { return root / "murvo"; }
  std::filesystem::path root = std::filesystem::temp_directory_path();
  std::optional<std::string> error;
};

}  // namespace platform::fake
