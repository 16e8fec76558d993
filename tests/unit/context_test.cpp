/*
 * Checks the generated context that the other parts read: its identity and window values, the
 * content security policy, the command grants per window, and the serving of embedded assets. The
 * cases share one constant context. Script hashes are computed again from the unpacked assets and
 * then looked for in the policy, so a script and its hash can't drift apart unnoticed.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "context/context.h"

namespace murvo {
namespace {

// Built at the first call and kept for the whole run; being const, it can't carry a change from
// one test into another.
const Context& ctx() {
  static const Context c = build_generated_context();
  return c;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // The 32 digest bytes become 44 characters plus a closing NUL, which 64 bytes hold.
  // EVP_EncodeBlock does not count the NUL in n. With the prefix of 8 and the last quote, a source
  // is 8 + 44 + 1 = 53 characters long.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(Context, IdentityAndMainWindow) {
  EXPECT_EQ(ctx().product_name, "Murvo");
  EXPECT_EQ(ctx().version, "0.5.1-beta");
  EXPECT_EQ(ctx().identifier, "com.murvo.desktop");
  const auto& w = ctx().main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Murvo — Voice Typing");
  EXPECT_EQ(w.width, 380);
  EXPECT_EQ(w.height, 560);
  EXPECT_EQ(w.min_width, 340);
  EXPECT_EQ(w.min_height, 480);
  EXPECT_EQ(ctx().icon_rgba.size(), 4096u);
}

TEST(Context, PolicyHasTheTenDirectivesInOrder) {
  // The host follows the configured URL instead of being fixed here: what stands between the
  // scheme and the next slash. Without a slash, find gives npos and substr keeps the whole rest.
  std::string host = ctx().default_backend_url.substr(ctx().default_backend_url.find("://") + 3);
  host = host.substr(0, host.find('/'));
  EXPECT_EQ(ctx().csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: "
            "https://asset.localhost; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost https://" +
                host +
                " http://127.0.0.1:* ws://127.0.0.1:*; media-src 'self' blob:; object-src 'none'; base-uri 'self'; "
                "frame-ancestors 'none'");
}

TEST(Context, ScriptHashesAreSortedByKeyAndMatchTheScripts) {
  std::vector<std::string> expected;
  for (const auto& [key, asset] : ctx().assets) {  // std::map: byte order of keys
    if (!key.ends_with(".js")) continue;
    // The hash must cover the text the browser runs, so the stored Brotli data is unpacked first.
    auto bytes = brotli_decompress(asset.data, asset.size);
    ASSERT_TRUE(bytes) << key;
    expected.push_back(sha256_source(*bytes));
  }
  // With no script at all the comparisons below would hold for two empty lists and prove nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ctx().script_hashes, expected);
  for (const auto& h : ctx().script_hashes) EXPECT_EQ(h.size(), 53u);
  std::string policy = page_policy(ctx());
  std::string joined;
  for (const auto& h : expected) joined += " " + h;
  // The leading 'self' and the closing semicolon pin the whole directive: the hashes follow in
  // list order, one space before each, with nothing after them.
  EXPECT_NE(policy.find("script-src 'self'" + joined + ";"), std::string::npos) << policy;
}

TEST(Context, GrantSetsAre101And88And88) {
  EXPECT_EQ(ctx().grants.at("main").size(), 101u);
  EXPECT_EQ(ctx().grants.at("preview").size(), 88u);
  EXPECT_EQ(ctx().grants.at("recording-indicator").size(), 88u);
  EXPECT_EQ(ctx().grants.size(), 3u);
  EXPECT_TRUE(command_allowed(ctx(), "plugin:global-shortcut|register", "main"));
  EXPECT_FALSE(command_allowed(ctx(), "plugin:global-shortcut|register", "preview"));
  EXPECT_TRUE(command_allowed(ctx(), "plugin:event|listen", "recording-indicator"));
  EXPECT_TRUE(command_allowed(ctx(), "paste_into_active_window", "preview"));  // app commands are not gated
}

TEST(AssetServing, PathsAndFallbacks) {
  auto index = serve_asset(ctx(), "/index.html");
  ASSERT_TRUE(index);
  struct Case {
    const char* path;
    bool index_page;
  } cases[] = {
      {"/", true},  {"", true},          {"/history", true}, {"/index", true},
      {"/index.html", true}, {"/assets/nope.js", true}, {"/%69ndex.html", true}, {"/index.html/", true},
  };
  // A path that names no asset gets the index page with status of a normal answer, even when it
  // looks like a script. In /%69ndex.html the escape 0x69 is the letter i, so it names the index
  // page itself.
  for (const auto& c : cases) {
    auto r = serve_asset(ctx(), c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->bytes == index->bytes, c.index_page) << c.path;
    EXPECT_EQ(r->mime, "text/html") << c.path;
    ASSERT_TRUE(r->csp) << c.path;
    EXPECT_EQ(*r->csp, page_policy(ctx()));
  }
  for (const auto& [key, asset] : ctx().assets) {
    if (key == "/index.html") continue;
    auto r = serve_asset(ctx(), key);
    ASSERT_TRUE(r) << key;
    EXPECT_FALSE(r->csp) << key;  // only pages carry the policy
    EXPECT_NE(r->mime, "text/html") << key;
  }
}

TEST(AssetServing, PercentDecoding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a%20b", "/a b"}, {"%2Fx", "/x"}, {"%zz", "%zz"}, {"%4", "%4"}, {"%", "%"}, {"%41%42", "AB"}};
  // A broken escape stays as it is: %zz has no hex digits, and %4 and % end too early.
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace murvo
