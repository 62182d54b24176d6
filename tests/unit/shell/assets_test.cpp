/*
 * Checks the embedded front end from two sides: what embedded_assets() holds and what
 * serve_asset() answers for a request path. Bundled file names have a part the tests do not fix,
 * so helpers look a path up by its ending or read the entry script's name out of the served
 * index.html. An unknown path is answered with the entry document, so many checks compare the
 * answer's path with the requested one to tell a real hit from that fallback. The policy test
 * takes the script digest as given, and the last test ties that digest to the served bytes.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

#include "shell/assets.hpp"
#include "shell/embedded_assets.hpp"

namespace orvex::shell {
namespace {

// Gives the first match, or an empty string when there is none. An empty path is served as the
// entry document, so a missing asset shows up in the callers as a wrong content type.
std::string path_ending_with(std::string_view suffix) {
  for (const auto& asset : embedded_assets()) {
    if (asset.path.ends_with(suffix)) return std::string(asset.path);
  }
  return {};
}

// The quoted text after `marker` in `text`, from position `from`; empty when there is none.
std::string quoted_after(const std::string& text, std::string_view marker, std::size_t& from) {
  auto at = text.find(marker, from);
  if (at == std::string::npos) return {};
  auto start = at + marker.size();
  // Any of the three quote characters ends the text, whichever one opened it.
  auto end = text.find_first_of("\"'`", start);
  if (end == std::string::npos) return {};
  // Moved to the closing quote so that repeated calls walk through the text. It stays unchanged
  // when nothing is found.
  from = end;
  return text.substr(start, end - start);
}

// The module script index.html loads.
std::string entry_script_path() {
  std::size_t from = 0;
  // The marker is the tag's exact text, attribute order included. If the page writes the tag
  // differently, the result is empty and the tests using it fail.
  return quoted_after(serve_asset("/index.html").body, "<script type=\"module\" crossorigin src=\"", from);
}

TEST(EmbeddedAssets, HoldTheEntryDocumentItsScriptOneStyleSheetTheRouteChunksAndTheLicenceNotices) {
  int entries = 0, chunks = 0, sheets = 0, others = 0;
  for (const auto& asset : embedded_assets()) {
    if (asset.path.starts_with("/assets/onb-onboarding-") && asset.path.ends_with(".js")) ++entries;
    else if (asset.path.starts_with("/assets/route-") && asset.path.ends_with(".js")) ++chunks;
    else if (asset.path.starts_with("/assets/onb-onboarding-") && asset.path.ends_with(".css")) ++sheets;
    else if (asset.path != "/index.html" && asset.path != "/licences.txt") ++others;
  }
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(sheets, 1);
  EXPECT_EQ(others, 0);
  // The set-up steps after the welcome and the workspace load by route.
  EXPECT_GE(chunks, 2);
  EXPECT_TRUE(entry_script_path().starts_with("/assets/onb-onboarding-")) << entry_script_path();
  EXPECT_EQ(serve_asset("/").path, "/index.html");
  EXPECT_EQ(serve_asset("/licences.txt").path, "/licences.txt");
}

// Every script another script imports (a route chunk with import(), the entry or a shared
// chunk statically) is embedded and answered as itself, not with the entry document (which
// the page refuses as a module script).
TEST(EmbeddedAssets, ServeEveryScriptTheScriptsImport) {
  // Counted so that the test cannot pass merely because the marker no longer matches anything in
  // the scripts.
  int route_imports = 0;
  for (const auto& asset : embedded_assets()) {
    if (!asset.path.ends_with(".js")) continue;
    const std::string script = serve_asset(asset.path).body;
    for (std::string_view prefix : {"route-", "onb-onboarding-"}) {
      std::size_t from = 0;
      const std::string marker = "./" + std::string(prefix);
      // Each pass takes the rest of one file name: "./route-abc.js" gives "abc.js", which is
      // checked as /assets/route-abc.js. The loop ends at the first empty result.
      for (std::string rest; !(rest = quoted_after(script, marker, from)).empty();) {
        if (prefix == "route-") ++route_imports;
        const std::string path = "/assets/" + std::string(prefix) + rest;
        EXPECT_EQ(serve_asset(path).path, path) << asset.path << " imports " << path;
        EXPECT_EQ(serve_asset(path).content_type, "text/javascript; charset=utf-8") << path;
      }
    }
  }
  EXPECT_GE(route_imports, 2);
}

TEST(ServeAsset, FallsBackToTheEntryDocumentForClientRoutes) {
  struct Case {
    std::string request;
    std::string answered;
  };
  // Looked up at run time, as the name is not fixed. It shows that an existing script is served as
  // itself, while /assets/missing.js gets the entry document.
  const std::string script = path_ending_with(".js");
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},   // path + ".html"
      {"/review", "/index.html"},  // client route: the entry document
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
  // The policy is an optional that scripts and notices leave unset; the entry document carries it.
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
  // Compared as one string, so the order of directives and the spacing count. The two forms differ
  // in script-src alone, where the page adds the digest of its entry script.
  const std::string base =
      "connect-src 'self' ipc: http://ipc.localhost; default-src 'self'; font-src 'self' data:; "
      "form-action 'self'; frame-ancestors 'none'; img-src 'self' data:; object-src 'none'; ";
  EXPECT_EQ(content_security_policy(false), base + "script-src 'self'; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(
      *serve_asset("/").content_security_policy,
      base + "script-src 'self' 'sha256-" + std::string(entry_script_digest()) + "'; style-src 'self' 'unsafe-inline'");
}

TEST(ContentSecurityPolicy, DigestIsTheSha256OfTheServedEntryScript) {
  auto script = serve_asset(entry_script_path());
  // Without this check, a fallback answer would have its HTML hashed in place of the script.
  ASSERT_EQ(script.path, entry_script_path());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_TRUE(EVP_Digest(script.body.data(), script.body.size(), digest, &length, EVP_sha256(), nullptr));
  // SHA-256 gives 32 bytes, which Base64 turns into 44 characters. EVP_EncodeBlock also writes a
  // terminating zero, 45 bytes in all, and leaves it out of the length it returns.
  unsigned char encoded[64];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  EXPECT_EQ(entry_script_digest(), std::string(reinterpret_cast<char*>(encoded), written));
}

}  // namespace
}  // namespace orvex::shell
