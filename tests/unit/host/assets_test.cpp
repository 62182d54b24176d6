/*
 * Checks the front-end files embedded in the program and the answers given for request paths.
 * embedded_assets() lists the stored paths, while serve_asset() turns a request into a path, a
 * content type, a body and, for the entry document, a security policy. The last test ties policy
 * and content together: the digest quoted in the policy has to match the script body that is
 * really served.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

#include "shell/assets.hpp"
#include "shell/embedded_assets.hpp"

namespace orvex::shell {
namespace {

// Looks an asset up by suffix, as the tests know only the start of the script and style sheet
// names. No match gives an empty string, which then fails the prefix checks below.
std::string path_ending_with(std::string_view suffix) {
  for (const auto& asset : embedded_assets()) {
    if (asset.path.ends_with(suffix)) return std::string(asset.path);
  }
  return {};
}

TEST(EmbeddedAssets, HoldExactlyTheEntryDocumentOneScriptOneStyleSheetAndTheLicenceNotices) {
  // Fatal if it fails, because the next lines index entries 2 and 3.
  ASSERT_EQ(embedded_assets().size(), 4u);
  EXPECT_EQ(embedded_assets()[2].path, "/index.html");
  EXPECT_EQ(embedded_assets()[3].path, "/licences.txt");
  EXPECT_TRUE(path_ending_with(".js").starts_with("/assets/onb-onboarding-"));
  EXPECT_TRUE(path_ending_with(".css").starts_with("/assets/onb-onboarding-"));
}

TEST(ServeAsset, FallsBackToTheEntryDocumentForClientRoutes) {
  struct Case {
    std::string request;
    std::string answered;
  };
  // Were the script absent, this would be "", which is answered with /index.html, so the last case
  // would fail.
  const std::string script = path_ending_with(".js");
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},          // path + ".html"
      {"/review", "/index.html"},         // client route: the entry document
      {"/cap/projects/42", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {script, script},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve_asset(c.request).path, c.answered) << c.request;
  }
}

TEST(ServeAsset, AnswersDecompressedBytesWithTypes) {
  auto page = serve_asset("/review");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(page.body.find("<title>Orvex</title>"), std::string::npos);

  auto script = serve_asset(path_ending_with(".js"));
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(script.content_security_policy);
  EXPECT_EQ(serve_asset(path_ending_with(".css")).content_type, "text/css; charset=utf-8");

  // Shown as text when the page opens it, not offered as a download.
  auto notices = serve_asset("/licences.txt");
  EXPECT_EQ(notices.path, "/licences.txt");
  EXPECT_EQ(notices.content_type, "text/plain; charset=utf-8");
  EXPECT_FALSE(notices.content_security_policy);
  EXPECT_TRUE(notices.body.starts_with("Orvex 0.2.0: licences of the software in its front end\n")) << notices.body;
  EXPECT_NE(notices.body.find("\n@vue/runtime-core 3."), std::string::npos);
}

TEST(ContentSecurityPolicy, IsTheExactDirectiveTableWithTheEntryDigestOnIndex) {
  const std::string base =
      "connect-src 'self' ipc: http://ipc.localhost; default-src 'self'; font-src 'self' data:; "
      "form-action 'self'; frame-ancestors 'none'; img-src 'self' data:; object-src 'none'; ";
  EXPECT_EQ(content_security_policy(false), base + "script-src 'self'; style-src 'self' 'unsafe-inline'");
  // The optional is dereferenced unchecked, so the entry document must carry a policy.
  EXPECT_EQ(*serve_asset("/").content_security_policy,
            base + "script-src 'self' 'sha256-" + std::string(entry_script_digest()) +
                "'; style-src 'self' 'unsafe-inline'");
}

TEST(ContentSecurityPolicy, DigestIsTheSha256OfTheServedEntryScript) {
  auto script = serve_asset(path_ending_with(".js"));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_TRUE(EVP_Digest(script.body.data(), script.body.size(), digest, &length, EVP_sha256(), nullptr));
  // 32 digest bytes encode to 44 characters plus a terminating NUL, which fits in 64; the returned
  // length leaves the NUL out.
  unsigned char encoded[64];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  EXPECT_EQ(entry_script_digest(), std::string(reinterpret_cast<char*>(encoded), written));
}

}  // namespace
}  // namespace orvex::shell
