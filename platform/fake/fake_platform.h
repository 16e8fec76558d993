#pragma once
#include <memory>

#include "fake/fake_services.h"
#include "fake/fake_shell.h"
#include "fake/fake_single_instance.h"
#include "platform/platform.h"

namespace platform::fake {

// The platform bundle plus typed access to each fake.
struct FakePlatform {
  std::unique_ptr<Platform> platform;
  FakeShell* shell = nullptr;
  FakeTray* tray = nullptr;
  FakeClipboard* clipboard = nullptr;
  FakeKeys* keys = nullptr;
  FakeShortcuts* shortcuts = nullptr;
  FakeForeground* foreground = nullptr;
  FakeCredentials* credentials = nullptr;
  FakeAutostart* autostart = nullptr;
  FakePaths* paths = nullptr;
  FakeAudioHost* audio = nullptr;
  FakeProxyResolver* proxies = nullptr;
  FakeSingleInstance* instance = nullptr;  // on no bus until one is given
};

FakePlatform make_fake_platform();

}  // namespace platform::fake
