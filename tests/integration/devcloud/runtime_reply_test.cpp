// The runtime's completion request against orvex-devcloud, its answer read
// the way the runtime reads it (qz-runtime's own reader), so a runtime started
// with a demo key finds nothing in a message rather than failing on it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "devcloud_process.hpp"
#include "minimax.hpp"
#include "orvex/deployment.hpp"
#include "url/url.hpp"

namespace orvex::devcloud_test {
namespace {
namespace json = boost::json;

// The request the runtime sends for one message (its instructions, the message,
// a temperature and a large token budget), read back the way the runtime reads
// it: choices[0].message.content, then the runtime's parser. A reply it could
// not read would end every recognition with "provider-bad-answer".
TEST(RuntimeReply, RuntimeCompletionParsesWithTheRuntimesReader) {
  const qz::Artifact artifact{"artifact-000001", "day1.json",
                              "From: ana@example.org\nSubject: Launch\n\nI will send the plan on "
                              "Friday.\n"};
  json::object request{
      {"model", "MiniMax-M2"},
      {"temperature", 0.1},
      {"max_tokens", 4096},
      {"messages", json::array{json::object{{"role", "system"}, {"content", "Answer with one JSON object."}},
                               json::object{{"role", "user"}, {"content", artifact.raw}}}}};
  DevcloudProcess devcloud;
  ASSERT_FALSE(devcloud.base_url().empty()) << "orvex-devcloud did not start";
  const Answer answer = devcloud.request("POST", url::Url::parse(deployment::minimax_chat_url)->pathname(),
                                         {"Content-Type: application/json", "Authorization: Bearer demo-runtime"},
                                         json::serialize(request));
  ASSERT_EQ(answer.status, 200) << answer.error << answer.body;

  json::error_code error;
  const json::value body = json::parse(answer.body, error);
  ASSERT_FALSE(error) << answer.body;
  const json::value& content = body.at("choices").at(0).at("message").at("content");
  ASSERT_TRUE(content.is_string()) << answer.body;
  auto parsed = qz::parse_provider_reply(std::string(content.get_string()), artifact);
  ASSERT_TRUE(parsed.has_value()) << content;
  EXPECT_TRUE(parsed->findings.people.empty());
  EXPECT_TRUE(parsed->findings.facts.empty());
  EXPECT_TRUE(parsed->findings.commitments.empty());
  EXPECT_EQ(parsed->dropped_facts, 0u);
}

}  // namespace
}  // namespace orvex::devcloud_test
