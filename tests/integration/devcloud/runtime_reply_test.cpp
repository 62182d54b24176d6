// The runtime's completion request against orvex-devcloud, its answer read
// the way the runtime reads it (qz-runtime's own reader), so a runtime started
// with a demo key finds nothing in a message rather than failing on it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "devcloud_process.hpp"
#include "minimax.hpp"
#include "orvex/deployment.hpp"
#include "transfer.hpp"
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

// The runtime's own transfer to the stand-in, as in the demo build: https with the
// stand-in's authority, which the runtime trusts only when the host hands it down.
TEST(RuntimeReply, TheRuntimeReachesTheStandInOnlyWithItsAuthority) {
  DevcloudProcess devcloud;
  ASSERT_FALSE(devcloud.base_url().empty()) << "orvex-devcloud did not start";
  const qz::Artifact artifact{"artifact-000001", "day1.json", "From: ana@example.org\n\nI will send the plan.\n"};
  const std::string path = url::Url::parse(deployment::minimax_chat_url)->pathname();
  const std::string port = devcloud.base_url().substr(devcloud.base_url().rfind(':'));
  struct Case {
    const char* host;
    std::optional<std::string> ca_file;
    bool reached;
  };
  const Case cases[] = {
      {"127.0.0.1", devcloud.ca_file(), true},
      {"localhost", devcloud.ca_file(), true},
      {"127.0.0.1", std::nullopt, false},  // no authority: the TLS check fails
      {"127.0.0.1", "/nonexistent/ca.pem", false},
  };
  const std::atomic<bool> stop{false};
  for (const Case& c : cases) {
    if (c.ca_file) setenv("ORVEX_EXTRA_CA_FILE", c.ca_file->c_str(), 1);
    else unsetenv("ORVEX_EXTRA_CA_FILE");
    std::string detail;
    const auto answer =
        qz::ask_provider({std::string("https://") + c.host + port + path, "demo-runtime"}, artifact, stop, &detail);
    unsetenv("ORVEX_EXTRA_CA_FILE");
    EXPECT_EQ(answer.has_value(), c.reached)
        << c.host << " with " << c.ca_file.value_or("no authority") << ": " << detail;
    if (!c.reached && !answer) {
      EXPECT_EQ(answer.error(), qz::ProviderFailure::unreachable) << detail;
    }
  }
}

// The extra authority vouches for the loopback names only: a provider on the
// network is checked against the system store alone.
TEST(RuntimeReply, TheExtraAuthorityIsForLoopbackHostsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://127.0.0.1:8787/v1/chat/completions", true},
      {"https://localhost/v1", true},
      {"https://[::1]:9/v1", true},
      {"https://127.0.0.2:8787/v1", false},
      {"https://api.minimax.io/v1/chat/completions", false},
      {"https://127.0.0.1.example.com/v1", false},
      {"https://localhost.example.com/v1", false},
      {"not a url", false},
  };
  for (const auto& [url, trusted] : cases) EXPECT_EQ(qz::trusts_extra_ca(url), trusted) << url;
}

}  // namespace
}  // namespace orvex::devcloud_test
