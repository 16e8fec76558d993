// The push inbox on the real application path: the web engine's own event source against the fake
// backend on loopback, the page probed through the harness.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "fake-backend/fake_backend.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;

// Drives the running application from both ends: the fake backend scripts the answers to the
// stream request and counts requests and open streams, while scripts run in the page read what it
// shows. The fixture stores the session token before the application starts and clears it after
// the harness client is gone. The settings must hold the backend's address before the reload,
// because the page starts again with them.
constexpr const char* kToken = "inbox-test-session";
constexpr const char* kStream = "/api/desktop/inbox/stream";

class InboxDesktop : public ::testing::Test {
 protected:
  using Json = FakeBackend::J;

  void SetUp() override {
    ASSERT_TRUE(store_session_token(kToken));
    home_ = private_home("murvo-inbox");
    harness_ = std::make_unique<HarnessClient>(private_home_env(home_));
    ASSERT_TRUE(harness_->wait_ready()) << harness_->stderr_text();
  }
  void TearDown() override {
    harness_.reset();
    clear_session_token();
    std::system(("rm -rf " + home_).c_str());
  }

  std::optional<HarnessAnswer> eval(const std::string& body) { return harness_->eval_loaded(body, "main", 30s); }
  // A missing or failed answer becomes a null value, so a polling caller simply tries again and a
  // comparison with a string fails.
  OJson probe(const std::string& body) {
    auto a = eval(body);
    return a && a->ok ? a->value : OJson();
  }

  int stream_requests() {
    int n = 0;
    for (const auto& r : backend_.requests()) n += r.value("path", "") == kStream;
    return n;
  }
  int open_streams() { return backend_.log()["openStreams"].value("inbox", 0); }

  FakeBackend backend_;
  std::string home_;
  std::unique_ptr<HarnessClient> harness_;
};

TEST_F(InboxDesktop, AStreamRefusedWithUnauthorizedKeepsReconnectingAndDeliversOnceAccepted) {
  // the page writes its own record first; ours goes over it, and the page starts again with it
  OJson settings = {{"backendUrl", backend_.url()}};
  auto seeded = eval(seed_settings_script(settings, "localStorage.setItem('murvo-first-run-dismissed', '1');\n"));
  ASSERT_TRUE(seeded && seeded->ok) << (seeded ? seeded->error : harness_->stderr_text());
  backend_.reset();
  const Json refused = {{"status", 401}, {"json", {{"detail", "invalid_session"}}}};
  // Three entries refuse the first three requests; the fourth finds the script used up and is
  // accepted. The waits between them add up to 10.5 s.
  backend_.script(Json::array({refused, refused, refused}), std::string("GET ") + kStream);
  // The reload is deferred so that the script can return its answer before its page is torn down.
  auto reloaded = eval("setTimeout(() => location.reload(), 0); return true;");
  ASSERT_TRUE(reloaded && reloaded->ok) << harness_->stderr_text();

  // the page waits 1.5, 3 and 6 s after the refusals before it asks again
  ASSERT_TRUE(eventually([&] { return open_streams() == 1; }, 90000))
      << "no accepted stream after " << stream_requests() << " requests; log:\n"
      << harness_->stderr_text();
  // Three refusals and one accepted request; a fifth would mean an extra retry or a second stream.
  EXPECT_EQ(stream_requests(), 4);

  const Json push = {
      {"type", "inbox.push"},
      {"text", "Arrived after the refusals"},
      {"metadata", {{"source_device", "Pixel"}, {"lang", "en"}, {"received_at", "2026-01-01T10:00:00Z"}}}};
  // One delivery for the one open stream, which is why the push waits until the stream is open.
  EXPECT_EQ(backend_.control("push", {{"channel", "inbox"}, {"data", push}}), Json({{"delivered", 1}}));
  ASSERT_TRUE(eventually(
      [&] {
        return probe("return document.querySelector('.main-view')?.textContent ?? '';")
                   .dump()
                   .find("Arrived after the refusals") != std::string::npos;
      },
      20000))
      << "the pushed text never reached the slip; log:\n"
      << harness_->stderr_text();
  EXPECT_EQ(probe("return document.querySelector('.phone-inbox-notice')?.textContent ?? null;"), "From Pixel");
}

}  // namespace
}  // namespace murvo::testing
