// orvex-devcloud as the demo build meets it: every address of the demo
// deployment answered by the stand-in, and its pages naming the demo keys.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <iterator>

#include "devcloud_process.hpp"
#include "url/url.hpp"

namespace orvex::devcloud_test {
namespace {
namespace json = boost::json;

std::string path_of(std::string_view address) {
  auto parsed = url::Url::parse(address);
  return parsed ? parsed->pathname() + parsed->search() : std::string("<bad>");
}

class StandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devcloud = new DevcloudProcess(); }
  static void TearDownTestSuite() {
    delete devcloud;
    devcloud = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(devcloud->base_url().empty()) << "orvex-devcloud did not start"; }
  static inline DevcloudProcess* devcloud = nullptr;
};

json::object demo_deployment() {
  std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/cmake/deployment.demo.json");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  json::error_code error;
  json::value value = json::parse(text, error);
  return !error && value.is_object() ? value.get_object() : json::object{};
}

std::string member(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// Every service of the demo flavour is this stand-in, and each address in the
// file is one the stand-in answers: a typo in a path would leave the demo
// build's set-up screen with "Provider returned HTTP 404".
TEST_F(StandIn, AnswersEveryAddressOfTheDemoDeployment) {
  const json::object demo = demo_deployment();
  ASSERT_FALSE(demo.empty()) << "cmake/deployment.demo.json is not a JSON object";
  EXPECT_EQ(member(demo, "flavour"), "demo");
  for (const char* host : {"cloudHost", "minimaxHost", "anthropicHost"})
    EXPECT_EQ(member(demo, host), "127.0.0.1:8787") << host;
  for (const char* address :
       {"minimaxChatUrl", "anthropicMessagesUrl", "minimaxKeyPage", "anthropicKeyPage", "gmailOrigin"}) {
    auto parsed = url::Url::parse(member(demo, address));
    ASSERT_TRUE(parsed.has_value()) << address;
    EXPECT_EQ(parsed->origin(), "https://127.0.0.1:8787") << address;
  }

  const Answer minimax =
      devcloud->request("POST", path_of(member(demo, "minimaxChatUrl")),
                        {"Content-Type: application/json", "Authorization: Bearer demo-key"},
                        R"({"model":"MiniMax-M2","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})");
  EXPECT_EQ(minimax.status, 200) << minimax.body;
  const Answer anthropic = devcloud->request(
      "POST", path_of(member(demo, "anthropicMessagesUrl")),
      {"Content-Type: application/json", "x-api-key: demo-key", "anthropic-version: 2023-06-01"},
      R"({"model":"claude-sonnet-4-6","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})");
  EXPECT_EQ(anthropic.status, 200) << anthropic.body;

  for (const char* key_page : {"minimaxKeyPage", "anthropicKeyPage"}) {
    auto parsed = url::Url::parse(member(demo, key_page));
    ASSERT_TRUE(parsed.has_value());
    const Answer page = devcloud->request("GET", parsed->pathname());
    EXPECT_EQ(page.status, 200) << key_page;
    EXPECT_TRUE(page.header("content-type").starts_with("text/html")) << key_page;
    // The link's fragment names a section of the page.
    const std::string fragment = parsed->hash().substr(1);
    EXPECT_NE(page.body.find("id=\"" + fragment + "\""), std::string::npos) << key_page;
  }
}

// The key page and the sign-in page tell the user which keys work.
TEST_F(StandIn, PagesNameTheDemoKeys) {
  const std::string sign_in =
      "/authorize/begin?response_type=code&client_id=orvex-desktop&"
      "redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fcallback&code_challenge="
      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&"
      "state=s1&scope=profile+email&mode=signin";
  for (const std::string& path : {std::string("/keys"), sign_in}) {
    const Answer page = devcloud->request("GET", path);
    ASSERT_EQ(page.status, 200) << path << page.body;
    EXPECT_NE(page.body.find("<code>demo-</code>"), std::string::npos) << path;
    EXPECT_NE(page.body.find("<code>demo-ratelimited</code>"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace orvex::devcloud_test
