/*
 * Keeps a map from name to owner in the shared bus: claim enters this copy there, or finds the
 * copy that holds the name and activates it. Activation runs the stored handler, or is counted as
 * pending until on_activate supplies one. release takes the entry out, and reclaim puts it back
 * under the remembered id.
 */
#pragma once
// One running copy on an in-memory bus: copies that share a FakeSessionBus meet, others (or one
// without a bus) run alone.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/single_instance.h"

namespace platform::fake {

class FakeSingleInstance;

struct FakeSessionBus {
  std::mutex mutex;
  std::map<std::string, FakeSingleInstance*> owners;
};

class FakeSingleInstance final : public SingleInstance {
 public:
  ~FakeSingleInstance() override { release(); }

  InstanceRole claim(const std::string& id) override {
    if (!bus) return InstanceRole::alone;
    FakeSingleInstance* owner = nullptr;
    {
      std::lock_guard lock(bus->mutex);
      auto [it, inserted] = bus->owners.try_emplace(id, this);
      if (inserted) {
        id_ = id;
        return InstanceRole::primary;
      }
      owner = it->second;
    }
    // Runs after the bus lock is dropped: a handler that calls release would otherwise lock the
    // same non-recursive mutex twice.
    owner->activate();
    return InstanceRole::secondary;
  }
  void on_activate(std::function<void()> h) override {
    bool deliver = false;
    {
      std::lock_guard lock(mutex);
      handler = std::move(h);
      deliver = pending > 0 && handler;
      if (deliver) --pending;
    }
    if (deliver) activate();
  }
  void release() override {
    if (!bus) return;
    std::lock_guard lock(bus->mutex);
    auto it = bus->owners.find(id_);
    // A copy that lost the name must not erase the new owner's entry. id_ stays set for reclaim.
    if (it != bus->owners.end() && it->second == this) {
      bus->owners.erase(it);
      ++releases;
    }
  }
  void reclaim() override {
    if (!bus || id_.empty()) return;
    std::lock_guard lock(bus->mutex);
    // try_emplace leaves in place an owner that claimed the name meanwhile.
    bus->owners.try_emplace(id_, this);
  }
  // A later start handed over to this copy.
  void activate() {
    std::function<void()> h;
    {
      std::lock_guard lock(mutex);
      ++activations;
      if (!handler) {
        ++pending;
        return;
      }
      h = handler;
    }
    h();
  }

  std::shared_ptr<FakeSessionBus> bus;  // none: no session bus
  std::mutex mutex;
  std::function<void()> handler;
  int activations = 0;
  int pending = 0;
  int releases = 0;

 private:
  std::string id_;
};

}  // namespace platform::fake
