// The updater goes through the same proxy rule as the transcription client: the desktop's proxy
// (here the fake resolver's answer: a scripted server standing in for the proxy) for the feed,
// and never for a loopback host.
#include <gtest/gtest.h>

#include "support/env_var.h"
#include "unit/updates_fake_app.h"
#include "updates/updates.h"

namespace murvo {
namespace {

using namespace updates_test;
using murvo::testing::EnvVar;

TEST(UpdaterProxy, TheFeedGoesThroughTheDesktopProxyAndLoopbackNever) {
  EnvVar https_upper("HTTPS_PROXY", std::nullopt), https_lower("https_proxy", std::nullopt);
  EnvVar http_upper("HTTP_PROXY", std::nullopt), http_lower("http_proxy", std::nullopt);
  ScriptedServer proxy;
  Signer key;
  FakeApp f({"https://feed.murvo.example/latest.json"}, key.public_key());
  f.fake.proxies->answer = {proxy.url("")};
  auto result = check_for_update(*f.app, f.options());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("update check failed: ")) << result.error();
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "feed.murvo.example:443");
  EXPECT_EQ(f.fake.proxies->asked, std::vector<std::string>{"https://feed.murvo.example/latest.json"});

  // a feed on loopback is reached directly, the resolver not even asked
  ScriptedServer feed;
  Reply none;
  none.status = 204;
  feed.set("/latest.json", none);
  FakeApp local({feed.url("/latest.json")}, key.public_key());
  local.fake.proxies->answer = {proxy.url("")};
  EXPECT_EQ(check_for_update(*local.app, local.options()), Json("no_update"));
  EXPECT_EQ(feed.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(local.fake.proxies->asked.empty());
}

}  // namespace
}  // namespace murvo
