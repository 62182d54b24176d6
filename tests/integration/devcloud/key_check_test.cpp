// The AI providers' key checks against orvex-devcloud: the program as a child
// process, https with its throwaway CA, requests as the set-up screen's test
// calls send them and as they go wrong. Each case names the status and the
// provider's body shape the client must be able to tell apart.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>

#include "devcloud_process.hpp"
#include "orvex/deployment.hpp"
#include "url/url.hpp"

namespace orvex::devcloud_test {
namespace {
namespace json = boost::json;

enum class Provider { minimax, anthropic };

std::string path_of(std::string_view address) { return url::Url::parse(address)->pathname(); }

// The set-up screen's one-token test calls.
const std::string k_minimax_probe =
    R"({"model":"MiniMax-M2","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})";
const std::string k_anthropic_probe =
    R"({"model":"claude-sonnet-4-6","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})";

struct KeyCheck {
  std::string name;
  Provider provider;
  std::string method;
  std::vector<std::string> headers;
  std::string body;
  long status;
  std::string error_type;  // the provider's error type; empty for a completion
};

std::ostream& operator<<(std::ostream& out, const KeyCheck& c) { return out << c.name; }

const std::vector<std::string> k_json = {"Content-Type: application/json"};

std::vector<std::string> with_json(std::vector<std::string> headers) {
  headers.insert(headers.begin(), k_json.begin(), k_json.end());
  return headers;
}

const std::vector<KeyCheck> k_minimax_cases = {
    {"demo_key", Provider::minimax, "POST", with_json({"Authorization: Bearer demo-key"}), k_minimax_probe, 200, ""},
    {"any_demo_prefixed_key", Provider::minimax, "POST", with_json({"Authorization: Bearer demo-7f3a9c"}),
     k_minimax_probe, 200, ""},
    // What the web view's request carries besides: other header spellings,
    // a charset, an origin, a user agent.
    {"browser_headers",
     Provider::minimax,
     "POST",
     {"content-type: application/json;charset=UTF-8", "authorization: bearer demo-key", "Origin: orvex://localhost",
      "Accept: */*", "User-Agent: Mozilla/5.0 AppleWebKit/605.1.15", "Accept-Language: en-GB"},
     k_minimax_probe,
     200,
     ""},
    {"other_key", Provider::minimax, "POST", with_json({"Authorization: Bearer sk-live-0123456789"}), k_minimax_probe,
     401, "authentication_error"},
    {"prefix_in_other_case", Provider::minimax, "POST", with_json({"Authorization: Bearer DEMO-key"}), k_minimax_probe,
     401, "authentication_error"},
    {"rate_limited_key", Provider::minimax, "POST", with_json({"Authorization: Bearer demo-ratelimited"}),
     k_minimax_probe, 429, "rate_limit_error"},
    {"missing_key", Provider::minimax, "POST", k_json, k_minimax_probe, 401, "authentication_error"},
    {"key_without_bearer", Provider::minimax, "POST", with_json({"Authorization: demo-key"}), k_minimax_probe, 401,
     "authentication_error"},
    {"key_in_anthropic_header", Provider::minimax, "POST", with_json({"x-api-key: demo-key"}), k_minimax_probe, 401,
     "authentication_error"},
    {"get", Provider::minimax, "GET", {"Authorization: Bearer demo-key"}, "", 405, "invalid_request_error"},
    // A browser's CORS preflight: nothing sends one (the page's requests leave
    // through the host), and the stand-in grants no cross-origin access.
    {"preflight",
     Provider::minimax,
     "OPTIONS",
     {"Origin: https://example.org", "Access-Control-Request-Method: POST",
      "Access-Control-Request-Headers: authorization,content-type"},
     "",
     405,
     "invalid_request_error"},
    {"body_not_json", Provider::minimax, "POST", with_json({"Authorization: Bearer demo-key"}), "ping", 400,
     "invalid_request_error"},
    {"no_messages", Provider::minimax, "POST", with_json({"Authorization: Bearer demo-key"}),
     R"({"model":"MiniMax-M2","max_tokens":1,"messages":[]})", 400, "invalid_request_error"},
};

const std::vector<std::string> k_version = {"anthropic-version: 2023-06-01"};

std::vector<std::string> anthropic(std::vector<std::string> headers) {
  headers = with_json(std::move(headers));
  headers.insert(headers.end(), k_version.begin(), k_version.end());
  return headers;
}

const std::vector<KeyCheck> k_anthropic_cases = {
    {"demo_key", Provider::anthropic, "POST", anthropic({"x-api-key: demo-key"}), k_anthropic_probe, 200, ""},
    {"browser_headers",
     Provider::anthropic,
     "POST",
     {"content-type: application/json;charset=UTF-8", "X-API-Key: demo-key", "Anthropic-Version: 2023-06-01",
      "Origin: orvex://localhost", "Accept: */*", "User-Agent: Mozilla/5.0 AppleWebKit/605.1.15"},
     k_anthropic_probe,
     200,
     ""},
    {"other_key", Provider::anthropic, "POST", anthropic({"x-api-key: sk-ant-api03-0123456789"}), k_anthropic_probe,
     401, "authentication_error"},
    {"rate_limited_key", Provider::anthropic, "POST", anthropic({"x-api-key: demo-ratelimited"}), k_anthropic_probe,
     429, "rate_limit_error"},
    {"missing_key", Provider::anthropic, "POST", anthropic({}), k_anthropic_probe, 401, "authentication_error"},
    {"key_as_bearer", Provider::anthropic, "POST", anthropic({"Authorization: Bearer demo-key"}), k_anthropic_probe,
     401, "authentication_error"},
    {"no_version", Provider::anthropic, "POST", with_json({"x-api-key: demo-key"}), k_anthropic_probe, 400,
     "invalid_request_error"},
    {"get",
     Provider::anthropic,
     "GET",
     {"x-api-key: demo-key", "anthropic-version: 2023-06-01"},
     "",
     405,
     "invalid_request_error"},
    {"no_max_tokens", Provider::anthropic, "POST", anthropic({"x-api-key: demo-key"}),
     R"({"model":"claude-sonnet-4-6","messages":[{"role":"user","content":"ping"}]})", 400, "invalid_request_error"},
};

// The key a case sends, wherever it put it.
std::string sent_key(const KeyCheck& c) {
  for (const auto& header : c.headers) {
    const auto colon = header.find(':');
    std::string name = header.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    std::string value = header.substr(colon + 2);
    if (name == "x-api-key") return value;
    if (name == "authorization") return value.substr(value.rfind(' ') + 1);
  }
  return {};
}

const json::value* at_path(const json::value& root, std::initializer_list<json::string_view> keys) {
  const json::value* value = &root;
  for (auto key : keys) {
    const json::object* object = value->if_object();
    value = object ? object->if_contains(key) : nullptr;
    if (!value) return nullptr;
  }
  return value;
}

std::string text_at(const json::value& root, std::initializer_list<json::string_view> keys) {
  const json::value* value = at_path(root, keys);
  return value && value->is_string() ? std::string(value->get_string()) : std::string("<absent>");
}

// What a successful answer holds for the client: MiniMax's first choice with
// an assistant message, Anthropic's message with a text block, the model
// asked for named back.
void expect_completion(Provider provider, const json::value& body, std::string_view model) {
  EXPECT_EQ(text_at(body, {"model"}), model);
  if (provider == Provider::minimax) {
    EXPECT_EQ(text_at(body, {"object"}), "chat.completion");
    const json::value* choices = at_path(body, {"choices"});
    ASSERT_TRUE(choices && choices->is_array() && !choices->get_array().empty());
    const json::value& first = choices->get_array().front();
    EXPECT_EQ(text_at(first, {"message", "role"}), "assistant");
    EXPECT_NE(text_at(first, {"message", "content"}), "<absent>");
    const json::value* code = at_path(body, {"base_resp", "status_code"});
    ASSERT_TRUE(code && code->is_int64());
    EXPECT_EQ(code->get_int64(), 0);
  } else {
    EXPECT_EQ(text_at(body, {"type"}), "message");
    EXPECT_EQ(text_at(body, {"role"}), "assistant");
    const json::value* content = at_path(body, {"content"});
    ASSERT_TRUE(content && content->is_array() && !content->get_array().empty());
    EXPECT_EQ(text_at(content->get_array().front(), {"type"}), "text");
    EXPECT_NE(text_at(content->get_array().front(), {"text"}), "<absent>");
  }
}

void expect_error(Provider provider, const json::value& body, std::string_view type) {
  EXPECT_EQ(text_at(body, {"error", "type"}), type);
  EXPECT_NE(text_at(body, {"error", "message"}), "<absent>");
  if (provider == Provider::minimax) {
    const json::value* code = at_path(body, {"base_resp", "status_code"});
    ASSERT_TRUE(code && code->is_int64());
    EXPECT_NE(code->get_int64(), 0);
  } else {
    EXPECT_EQ(text_at(body, {"type"}), "error");
  }
}

class KeyChecks : public ::testing::TestWithParam<KeyCheck> {
 protected:
  static void SetUpTestSuite() { devcloud = new DevcloudProcess(); }
  static void TearDownTestSuite() {
    delete devcloud;
    devcloud = nullptr;
  }
  static inline DevcloudProcess* devcloud = nullptr;
};

TEST_P(KeyChecks, AnswerWithTheStatusAndTheProvidersBodyShape) {
  const KeyCheck& c = GetParam();
  ASSERT_FALSE(devcloud->base_url().empty()) << "orvex-devcloud did not start";
  const std::string path = c.provider == Provider::minimax ? path_of(deployment::minimax_chat_url)
                                                           : path_of(deployment::anthropic_messages_url);
  const Answer answer = devcloud->request(c.method, path, c.headers, c.body);
  ASSERT_EQ(answer.status, c.status) << answer.error << answer.body;
  EXPECT_EQ(answer.header("content-type"), "application/json");
  if (c.status == 405) {
    EXPECT_EQ(answer.header("allow"), "POST");
  }
  if (c.status == 429) {
    EXPECT_FALSE(answer.header("retry-after").empty());
  }
  // No cross-origin grant: the page's requests come through the host.
  EXPECT_EQ(answer.header("access-control-allow-origin"), "");

  json::error_code error;
  const json::value body = json::parse(answer.body, error);
  ASSERT_FALSE(error) << answer.body;
  if (c.error_type.empty()) {
    expect_completion(c.provider, body, text_at(json::parse(c.body), {"model"}));
  } else {
    expect_error(c.provider, body, c.error_type);
  }

  // A key never comes back, refused or not.
  const std::string key = sent_key(c);
  if (!key.empty()) {
    EXPECT_EQ(answer.body.find(key), std::string::npos) << answer.body;
    for (const auto& [name, value] : answer.headers) {
      EXPECT_EQ(value.find(key), std::string::npos) << name;
    }
  }
}

std::string case_name(const ::testing::TestParamInfo<KeyCheck>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(MiniMax, KeyChecks, ::testing::ValuesIn(k_minimax_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Anthropic, KeyChecks, ::testing::ValuesIn(k_anthropic_cases), case_name);

}  // namespace
}  // namespace orvex::devcloud_test
