// orvex-devcloud's Gmail stand-in as the app meets it: a sign-in through the
// account service, a Gmail access token from it, then the list and get calls of
// the Gmail REST API with that token, over https from a separate process.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <set>

#include "devcloud_process.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace orvex::devcloud_test {
namespace {
namespace json = boost::json;

// A PKCE pair: the challenge is the S256 of the verifier.
constexpr std::string_view k_verifier =
    "gmail-stand-in-test-verifier-0123456789abcdefghijk";
constexpr std::string_view k_challenge =
    "17yHuxSB8Ew9KGx5Dq8Dmz-ehT1MgClgwC1osddjCnE";
constexpr std::string_view k_redirect = "http://127.0.0.1:53682/callback";
constexpr std::string_view k_list = "/gmail/v1/users/me/messages";

json::value parse(const std::string &text) {
  json::error_code error;
  json::value value = json::parse(text, error);
  return error ? json::value() : value;
}

std::string text_at(const json::value &value, std::string_view pointer) {
  json::error_code error;
  const json::value *found = value.find_pointer(pointer, error);
  return found && found->is_string() ? std::string(found->get_string())
                                     : std::string();
}

std::map<std::string, std::string> form(std::string_view text) {
  std::map<std::string, std::string> fields;
  for (auto &[name, value] : url::parse_form_urlencoded(text))
    fields.emplace(std::move(name), std::move(value));
  return fields;
}

std::string decode_base64url(std::string_view data) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : data) {
    const auto index = alphabet.find(c);
    if (index == std::string::npos)
      break;
    buffer = (buffer << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// Every part of a message's payload, the payload itself first.
void collect_parts(const json::object &part,
                   std::vector<const json::object *> &out) {
  out.push_back(&part);
  if (const json::value *parts = part.if_contains("parts");
      parts && parts->is_array())
    for (const json::value &child : parts->get_array())
      if (child.is_object())
        collect_parts(child.get_object(), out);
}

class GmailStandIn : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    devcloud = new DevcloudProcess({"--auto-approve"});
  }
  static void TearDownTestSuite() {
    delete devcloud;
    devcloud = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(devcloud->base_url().empty())
        << "orvex-devcloud did not start";
  }

  // Signs in the way the app does and asks the account service for a Gmail
  // access token; empty (with a test failure) when a step fails.
  static std::string gmail_token() {
    const std::string begin =
        "/authorize/begin?" + url::serialize_form_urlencoded(
                                  {{"response_type", "code"},
                                   {"client_id", "orvex-desktop"},
                                   {"redirect_uri", std::string(k_redirect)},
                                   {"code_challenge", std::string(k_challenge)},
                                   {"code_challenge_method", "S256"},
                                   {"state", "s1"},
                                   {"scope", "profile email"},
                                   {"mode", "signin"}});
    const Answer authorized = devcloud->request("GET", begin);
    EXPECT_EQ(authorized.status, 302) << authorized.body;
    auto location = url::Url::parse(authorized.header("location"));
    const std::string code =
        location ? form(location->search().substr(1))["code"] : "";
    EXPECT_FALSE(code.empty()) << authorized.header("location");

    const Answer exchanged =
        devcloud->request("POST", "/api/auth/oauth2/token",
                          {"Content-Type: application/x-www-form-urlencoded"},
                          url::serialize_form_urlencoded(
                              {{"grant_type", "authorization_code"},
                               {"code", code},
                               {"code_verifier", std::string(k_verifier)},
                               {"client_id", "orvex-desktop"},
                               {"redirect_uri", std::string(k_redirect)}}));
    const std::string access = text_at(parse(exchanged.body), "/access_token");
    EXPECT_FALSE(access.empty()) << exchanged.body;

    const Answer native = devcloud->request(
        "POST", "/api/native/token", {"Content-Type: application/json"},
        json::serialize(json::object{{"access_token", access}}));
    const std::string session = text_at(parse(native.body), "/token");
    EXPECT_FALSE(session.empty()) << native.body;

    const Answer gmail = devcloud->request(
        "GET", "/gmail/access-token", {"Authorization: Bearer " + session});
    const std::string token = text_at(parse(gmail.body), "/accessToken");
    EXPECT_FALSE(token.empty()) << gmail.body;
    return token;
  }

  static Answer get(const std::string &path, const std::string &token) {
    return devcloud->request("GET", path, {"Authorization: Bearer " + token});
  }

  static inline DevcloudProcess *devcloud = nullptr;
};

TEST_F(GmailStandIn, ListsItsMailboxAndGivesEachMessageInFull) {
  const std::string token = gmail_token();
  ASSERT_FALSE(token.empty());

  const Answer listed = get(std::string(k_list) + "?maxResults=100", token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_TRUE(listed.header("content-type").starts_with("application/json"));
  const json::value list = parse(listed.body);
  ASSERT_TRUE(list.is_object() && list.at("messages").is_array());
  const json::array &entries = list.at("messages").get_array();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(list.at("resultSizeEstimate").to_number<int>(), 6);

  const Answer two = get(std::string(k_list) + "?maxResults=2", token);
  ASSERT_EQ(two.status, 200);
  EXPECT_EQ(parse(two.body).at("messages").get_array().size(), 2u);

  // What the mailbox is there to show: a plain message, an HTML-only one with a
  // style block, multipart/alternative, and a message without a Date header.
  std::set<std::string> kinds;
  std::set<std::string> threads;
  for (const json::value &entry : entries) {
    const std::string id = text_at(entry, "/id");
    const Answer answer =
        get(std::string(k_list) + "/" + id + "?format=full", token);
    ASSERT_EQ(answer.status, 200) << id << answer.body;
    const json::value message = parse(answer.body);
    EXPECT_EQ(text_at(message, "/id"), id);
    EXPECT_EQ(text_at(message, "/threadId"), text_at(entry, "/threadId"));
    threads.insert(text_at(message, "/threadId"));
    const std::string internal = text_at(message, "/internalDate");
    EXPECT_TRUE(!internal.empty() &&
                internal.find_first_not_of("0123456789") == std::string::npos)
        << id;
    EXPECT_FALSE(text_at(message, "/historyId").empty()) << id;
    EXPECT_TRUE(message.at("labelIds").is_array()) << id;

    const json::object &payload = message.at("payload").get_object();
    std::map<std::string, std::string> headers;
    for (const json::value &header : payload.at("headers").get_array())
      headers[text_at(header, "/name")] = text_at(header, "/value");
    EXPECT_NE(headers["From"].find('@'), std::string::npos) << id;
    if (!headers.contains("Date"))
      kinds.insert("no Date header");

    std::vector<const json::object *> parts;
    collect_parts(payload, parts);
    const std::string top = std::string(payload.at("mimeType").get_string());
    if (top == "multipart/alternative")
      kinds.insert("multipart/alternative");
    for (const json::object *part : parts) {
      const json::value *data =
          part->at("body").get_object().if_contains("data");
      if (!data)
        continue;
      const std::string body = decode_base64url(data->get_string());
      EXPECT_FALSE(body.empty()) << id;
      if (part->at("mimeType").as_string() == "text/plain" && parts.size() == 1)
        kinds.insert("plain");
      if (part->at("mimeType").as_string() == "text/html" &&
          parts.size() == 1 && body.find("<style") != std::string::npos)
        kinds.insert("HTML with a style block");
    }
  }
  EXPECT_EQ(kinds,
            (std::set<std::string>{"plain", "HTML with a style block",
                                   "multipart/alternative", "no Date header"}));
  EXPECT_LT(threads.size(), entries.size()) << "one reply shares a thread";
}

TEST_F(GmailStandIn, AcceptsOnlyTheTokensTheAccountServiceHandedOut) {
  const std::string path = std::string(k_list) + "?maxResults=100";
  for (const std::vector<std::string> &headers :
       {std::vector<std::string>{},
        std::vector<std::string>{
            "Authorization: Bearer devcloud-gmail-made-up"},
        std::vector<std::string>{"Authorization: Basic ZGVtbzpkZW1v"}}) {
    const Answer refused = devcloud->request("GET", path, headers);
    EXPECT_EQ(refused.status, 401) << refused.body;
    EXPECT_EQ(text_at(parse(refused.body), "/error/errors/0/reason"),
              "authError");
    EXPECT_FALSE(refused.header("www-authenticate").empty());
  }
  // A token handed out earlier still works; so does a second one.
  const std::string first = gmail_token();
  const std::string second = gmail_token();
  EXPECT_NE(first, second);
  EXPECT_EQ(get(path, first).status, 200);
  EXPECT_EQ(get(path, second).status, 200);
}

TEST_F(GmailStandIn, RefusesWhatItDoesNotServeInGmailsShape) {
  const std::string token = gmail_token();
  struct Case {
    std::string method, path;
    long status;
    std::string reason;
  };
  for (const Case &c : std::vector<Case>{
           {"GET", std::string(k_list) + "/0000000000000000?format=full", 404,
            "notFound"},
           {"GET", std::string(k_list) + "?maxResults=zero", 400,
            "invalidArgument"},
           {"GET", std::string(k_list) + "?maxResults=0", 400,
            "invalidArgument"},
           {"GET", "/gmail/v1/users/someone@else.test/messages", 403,
            "forbidden"},
           {"GET", "/gmail/v1/users/me/labels", 404, "notFound"},
           {"POST", std::string(k_list) + "/send", 405, "methodNotAllowed"}}) {
    const Answer answer =
        devcloud->request(c.method, c.path, {"Authorization: Bearer " + token});
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(text_at(parse(answer.body), "/error/errors/0/reason"), c.reason)
        << c.path << " " << answer.body;
  }
}

} // namespace
} // namespace orvex::devcloud_test
