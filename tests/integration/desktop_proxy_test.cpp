// Behind a proxy set only in the desktop's settings: the transcription request goes through it,
// as the web view's requests do. The real executable with GIO's GNOME resolver reading the proxy
// settings from a settings file of the test's own; a fake proxy on loopback sees the tunnel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake-backend/fake_backend.h"
#include "support/harness_client.h"

namespace murvo::testing {
namespace {

TEST(DesktopProxy, TranscriptionGoesThroughTheDesktopsProxyAndLoopbackStaysDirect) {
  FakeBackend proxy;
  FakeBackend backend;
  backend.script({{{"status", 200}, {"body", R"({"text":"direct"})"}}});
  char tmpl[] = "/tmp/murvo-desktop-proxy.XXXXXX";
  const std::string home = mkdtemp(tmpl);
  std::filesystem::create_directories(home + "/config/glib-2.0/settings");
  std::ofstream(home + "/config/glib-2.0/settings/keyfile")
      << "[system/proxy]\nmode='manual'\n\n[system/proxy/https]\nhost='127.0.0.1'\nport=" << proxy.port()
      << "\n\n[system/proxy/http]\nhost='127.0.0.1'\nport=" << proxy.port() << "\n";
  HarnessClient h{{{"XDG_DATA_HOME", home + "/data"},
                   {"XDG_CONFIG_HOME", home + "/config"},
                   {"GSETTINGS_BACKEND", "keyfile"},
                   {"GIO_USE_PROXY_RESOLVER", "gnome"},
                   {"XDG_CURRENT_DESKTOP", "GNOME"},  // where the GNOME resolver applies
                   {"HTTPS_PROXY", ""},
                   {"https_proxy", ""},
                   {"HTTP_PROXY", ""},
                   {"http_proxy", ""}}};
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();

  OJson args = {{"audioBase64", "UklGRiQAAABXQVZF"},
                {"mimeType", "audio/wav"},
                {"mode", "dictation"},
                {"targetLanguage", "en"},
                {"copyToClipboard", false},
                {"storeHistory", false},
                {"backendUrl", "https://murvo-backend.example"},
                {"authToken", "tok"}};
  auto tunnelled = h.call("transcribe_microphone_audio", args);
  ASSERT_TRUE(tunnelled);
  // the fake proxy accepts the connection and refuses the tunnel; what matters is that it was asked
  EXPECT_EQ(tunnelled->error,
            "Transcription request failed: error sending request for url "
            "(https://murvo-backend.example/api/desktop/transcribe)");
  EXPECT_EQ(proxy.connections().size(), 1u);

  args["backendUrl"] = backend.url();
  auto direct = h.call("transcribe_microphone_audio", args);
  ASSERT_TRUE(direct);
  ASSERT_TRUE(direct->ok) << direct->error;
  EXPECT_EQ(direct->value["text"], "direct");
  EXPECT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(proxy.connections().size(), 1u) << "a loopback backend went through the proxy";
  EXPECT_EQ(h.close_and_wait(), 0);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace murvo::testing
