#pragma once
// An App on the fake platform with the real generated context and a real run time.
#include <future>
#include <memory>

#include "app/app.h"
#include "fake/fake_platform.h"

namespace murvo::testing {

struct FakeApp {
  platform::fake::FakePlatform fakes = platform::fake::make_fake_platform();
  Context context = build_generated_context();
  Runtime runtime{2, 1};
  App app{*fakes.platform, context, runtime};
};

// Collects one answer; `sync` tells whether it arrived before the call returned.
struct Answer {
  std::promise<platform::Result<nlohmann::ordered_json>> promise;
  std::future<platform::Result<nlohmann::ordered_json>> future = promise.get_future();
  std::atomic<int> count{0};
  platform::Responder responder() {
    return [this](platform::Result<nlohmann::ordered_json> r) {
      if (count.fetch_add(1) == 0) promise.set_value(std::move(r));
    };
  }
  platform::Result<nlohmann::ordered_json> get() { return future.get(); }
  bool ready() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

}  // namespace murvo::testing
