#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "config/app_context.h"
#include "config/asset_table.h"
#include "config/deployment.h"

namespace {

std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

const shell::AssetTable& table() {
  static shell::AssetTable t = config::asset_table();
  return t;
}

std::string first_asset_ending(std::string_view suffix) {
  for (const auto& a : table().all())
    if (a.path.ends_with(suffix)) return std::string(a.path);
  return {};
}

TEST(Assets, PathsResolveWithFallbacks) {
  std::string css = first_asset_ending(".css");
  ASSERT_FALSE(css.empty());
  struct Case {
    std::string request, served;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},                 // through ".html"
      {css, css},
      {css + "/", css},                          // one trailing slash is dropped
      {"/assets/missing-XXXX.js", "/index.html"},  // unknown paths serve the page
      {"/fern-logo.png", "/fern-logo.png"},
      {"/fern%2Dlogo.png", "/fern-logo.png"},    // percent-decoded
  };
  for (const auto& c : cases) EXPECT_EQ(shell::resolve_asset_key(table(), c.request), c.served) << c.request;
}

TEST(Assets, ServedBytesDecompressAndCarryTypes) {
  auto page = shell::serve_asset(table(), "/", config::content_security_policy());
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(page->content_type, "text/html");
  auto logo = shell::serve_asset(table(), "/fern-logo.png", config::content_security_policy());
  ASSERT_TRUE(logo);
  EXPECT_TRUE(logo->body.starts_with("\x89PNG"));
  EXPECT_EQ(logo->content_type, "image/png");
  EXPECT_FALSE(logo->csp);
  std::string js = first_asset_ending(".js");
  auto script = shell::serve_asset(table(), js, config::content_security_policy());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_FALSE(script->csp) << "only HTML carries a policy";
}

TEST(Assets, ScriptHashesMatchTheScriptBytes) {
  std::vector<std::string> expected;
  for (const auto& a : table().all())
    if (a.path.ends_with(".js")) {
      auto body = shell::brotli_decompress(a.stored, a.stored_size, a.size);
      ASSERT_TRUE(body);
      expected.push_back(sha256_source(*body));
    }
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> actual(table().script_hashes().begin(), table().script_hashes().end());
  EXPECT_EQ(actual, expected);
}

TEST(Assets, PagePolicyAddsHashesToScriptSrcOnly) {
  auto page = shell::serve_asset(table(), "/index.html", config::content_security_policy());
  ASSERT_TRUE(page && page->csp);
  std::string expected = "default-src 'self'; script-src 'self' 'unsafe-inline'";
  for (auto h : table().script_hashes()) expected += " " + std::string(h);
  expected += "; style-src 'self' 'unsafe-inline'; img-src 'self' https: data: blob:; media-src 'self' ";
  namespace d = config::deployment;
  expected += std::string(d::kApiBase) + " " + d::kStorageS3Source + " " + d::kStoragePublicSource + " blob:";
  expected += std::string("; connect-src 'self' ") + d::kApiBase + " " + d::kApiWsOrigin + " " + d::kStorageS3Source +
              " " + d::kStoragePublicSource + " " + d::kErrorsSource + " " + d::kAnalyticsSource;
  expected += "; font-src 'self' data:";
  EXPECT_EQ(*page->csp, expected);
}

TEST(Assets, PolicyAddsSelfWhenScriptSrcLacksIt) {
  std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(shell::page_policy({"default-src 'none'", "script-src https://x"}, hashes),
            "default-src 'none'; script-src https://x 'self' 'sha256-a' 'sha256-b'");
  EXPECT_EQ(shell::page_policy({"script-src 'self'"}, {}), "script-src 'self'");
}

TEST(Assets, MissingIndexIsAnError) {
  shell::AssetTable empty;
  EXPECT_FALSE(shell::resolve_asset_key(empty, "/"));
  EXPECT_FALSE(shell::serve_asset(empty, "/x", {}));
}

TEST(Assets, ContentTypeSniffsUnknownExtensions) {
  EXPECT_EQ(shell::content_type_for("/a.bin", "\x89PNG...."), "image/png");
  EXPECT_EQ(shell::content_type_for("/font", "wOF2...."), "font/woff2");
  EXPECT_EQ(shell::content_type_for("/x", "???"), "application/octet-stream");
}

}  // namespace
