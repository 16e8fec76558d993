/*
 * Fills a Platform with fakes and returns it with a raw, typed pointer to each one, so a test can
 * reach the fields that the interfaces hide. The bundle's platform owns the fakes, so those
 * pointers are valid only while it lives.
 */
#include "fake/fake_platform.h"

namespace platform::fake {

FakePlatform make_fake_platform() {
  FakePlatform f;
  f.platform = std::make_unique<Platform>();
  // The typed pointer is taken first, because ptr is empty once the slot has taken ownership.
  auto put = [](auto& slot, auto*& typed, auto ptr) {
    typed = ptr.get();
    slot = std::move(ptr);
  };
  put(f.platform->shell, f.shell, std::make_unique<FakeShell>());
  put(f.platform->tray, f.tray, std::make_unique<FakeTray>());
  put(f.platform->clipboard, f.clipboard, std::make_unique<FakeClipboard>());
  put(f.platform->keys, f.keys, std::make_unique<FakeKeys>());
  put(f.platform->shortcuts, f.shortcuts, std::make_unique<FakeShortcuts>());
  put(f.platform->foreground, f.foreground, std::make_unique<FakeForeground>());
  put(f.platform->credentials, f.credentials, std::make_unique<FakeCredentials>());
  put(f.platform->autostart, f.autostart, std::make_unique<FakeAutostart>());
  put(f.platform->paths, f.paths, std::make_unique<FakePaths>());
  put(f.platform->audio, f.audio, std::make_unique<FakeAudioHost>());
  put(f.platform->proxies, f.proxies, std::make_unique<FakeProxyResolver>());
  put(f.platform->instance, f.instance, std::make_unique<FakeSingleInstance>());
  // Both fakes must exist by now; with either pointer null, deliver_chord drops the chord after it
  // was logged.
  f.keys->foreground = f.foreground;
  f.keys->clipboard = f.clipboard;
  return f;
}

}  // namespace platform::fake
