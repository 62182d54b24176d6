// orvex-devcloud's Gmail stand-in as the app meets it: a sign-in through the
// account service, a Gmail access token from it, then the list and get calls of
// the Gmail REST API with that token, over https from a separate process.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <set>

#include "devcloud_process.hpp"
#include "gmail_session.hpp"

namespace orvex::devcloud_test {
namespace {
namespace json = boost::json;

constexpr std::string_view k_list = "/gmail/v1/users/me/messages";

// Every part of a message's payload, the payload itself first.
void collect_parts(const json::object& part, std::vector<const json::object*>& out) {
  out.push_back(&part);
  if (const json::value* parts = part.if_contains("parts"); parts && parts->is_array())
    for (const json::value& child : parts->get_array())
      if (child.is_object()) collect_parts(child.get_object(), out);
}

class GmailStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devcloud = new DevcloudProcess({"--auto-approve"}); }
  static void TearDownTestSuite() {
    delete devcloud;
    devcloud = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(devcloud->base_url().empty()) << "orvex-devcloud did not start"; }

  static std::string gmail_token() { return devcloud_test::gmail_token(*devcloud); }

  static Answer get(const std::string& path, const std::string& token) {
    return devcloud->request("GET", path, {"Authorization: Bearer " + token});
  }

  static inline DevcloudProcess* devcloud = nullptr;
};

TEST_F(GmailStandIn, ListsItsMailboxAndGivesEachMessageInFull) {
  const std::string token = gmail_token();
  ASSERT_FALSE(token.empty());

  const Answer listed = get(std::string(k_list) + "?maxResults=100", token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_TRUE(listed.header("content-type").starts_with("application/json"));
  const json::value list = parse(listed.body);
  ASSERT_TRUE(list.is_object() && list.at("messages").is_array());
  const json::array& entries = list.at("messages").get_array();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(list.at("resultSizeEstimate").to_number<int>(), 6);

  const Answer two = get(std::string(k_list) + "?maxResults=2", token);
  ASSERT_EQ(two.status, 200);
  EXPECT_EQ(parse(two.body).at("messages").get_array().size(), 2u);

  // What the mailbox is there to show: a plain message, an HTML-only one with a
  // style block, multipart/alternative, and a message without a Date header.
  std::set<std::string> kinds;
  std::set<std::string> threads;
  for (const json::value& entry : entries) {
    const std::string id = text_at(entry, "/id");
    const Answer answer = get(std::string(k_list) + "/" + id + "?format=full", token);
    ASSERT_EQ(answer.status, 200) << id << answer.body;
    const json::value message = parse(answer.body);
    EXPECT_EQ(text_at(message, "/id"), id);
    EXPECT_EQ(text_at(message, "/threadId"), text_at(entry, "/threadId"));
    threads.insert(text_at(message, "/threadId"));
    const std::string internal = text_at(message, "/internalDate");
    EXPECT_TRUE(!internal.empty() && internal.find_first_not_of("0123456789") == std::string::npos) << id;
    EXPECT_FALSE(text_at(message, "/historyId").empty()) << id;
    EXPECT_TRUE(message.at("labelIds").is_array()) << id;

    const json::object& payload = message.at("payload").get_object();
    std::map<std::string, std::string> headers;
    for (const json::value& header : payload.at("headers").get_array())
      headers[text_at(header, "/name")] = text_at(header, "/value");
    EXPECT_NE(headers["From"].find('@'), std::string::npos) << id;
    if (!headers.contains("Date")) kinds.insert("no Date header");

    std::vector<const json::object*> parts;
    collect_parts(payload, parts);
    const std::string top = std::string(payload.at("mimeType").get_string());
    if (top == "multipart/alternative") kinds.insert("multipart/alternative");
    for (const json::object* part : parts) {
      const json::value* data = part->at("body").get_object().if_contains("data");
      if (!data) continue;
      const std::string body = decode_base64url(data->get_string());
      EXPECT_FALSE(body.empty()) << id;
      if (part->at("mimeType").as_string() == "text/plain" && parts.size() == 1) kinds.insert("plain");
      if (part->at("mimeType").as_string() == "text/html" && parts.size() == 1 &&
          body.find("<style") != std::string::npos)
        kinds.insert("HTML with a style block");
    }
  }
  EXPECT_EQ(kinds,
            (std::set<std::string>{"plain", "HTML with a style block", "multipart/alternative", "no Date header"}));
  EXPECT_LT(threads.size(), entries.size()) << "one reply shares a thread";
}

TEST_F(GmailStandIn, AcceptsOnlyTheTokensTheAccountServiceHandedOut) {
  const std::string path = std::string(k_list) + "?maxResults=100";
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{}, std::vector<std::string>{"Authorization: Bearer devcloud-gmail-made-up"},
        std::vector<std::string>{"Authorization: Basic ZGVtbzpkZW1v"}}) {
    const Answer refused = devcloud->request("GET", path, headers);
    EXPECT_EQ(refused.status, 401) << refused.body;
    EXPECT_EQ(text_at(parse(refused.body), "/error/errors/0/reason"), "authError");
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
  for (const Case& c :
       std::vector<Case>{{"GET", std::string(k_list) + "/0000000000000000?format=full", 404, "notFound"},
                         {"GET", std::string(k_list) + "?maxResults=zero", 400, "invalidArgument"},
                         {"GET", std::string(k_list) + "?maxResults=0", 400, "invalidArgument"},
                         {"GET", "/gmail/v1/users/someone@else.test/messages", 403, "forbidden"},
                         {"GET", "/gmail/v1/users/me/labels", 404, "notFound"},
                         {"POST", std::string(k_list) + "/send", 405, "methodNotAllowed"}}) {
    const Answer answer = devcloud->request(c.method, c.path, {"Authorization: Bearer " + token});
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(text_at(parse(answer.body), "/error/errors/0/reason"), c.reason) << c.path << " " << answer.body;
  }
}

}  // namespace
}  // namespace orvex::devcloud_test
