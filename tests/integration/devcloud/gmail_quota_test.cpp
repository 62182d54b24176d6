// orvex-devcloud's Gmail stand-in enforcing Gmail's per-user quota when asked:
// calls cost Gmail's units (a message or a list page 5, history 2), the units of
// any one second are capped, a call past the cap gets Gmail's rate-limit error
// (429, or 403 when chosen) and costs nothing, and a second later calls pass
// again. The cap is set low so that a handful of calls reach it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devcloud_process.hpp"
#include "gmail_session.hpp"

namespace orvex::devcloud_test {
namespace {
namespace json = boost::json;

struct Burst {
  std::size_t passed = 0;
  Answer refusal;  // status 0 when none came
};

// Calls `path` until the quota refuses one (at most `most` calls).
Burst until_refused(const DevcloudProcess& devcloud, const std::string& token, const std::string& path,
                    std::size_t most) {
  Burst burst;
  for (std::size_t i = 0; i < most; ++i) {
    Answer answer = devcloud.request("GET", path, {"Authorization: Bearer " + token});
    if (answer.status == 200) {
      ++burst.passed;
      continue;
    }
    burst.refusal = std::move(answer);
    break;
  }
  return burst;
}

void wait_out_the_second() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

TEST(GmailQuota, RefusesPastTheUnitsOfASecondWithGmailsErrorAndRecovers) {
  const DevcloudProcess devcloud(
      {"--auto-approve", "--gmail-messages", "20", "--gmail-quota", "--gmail-quota-units", "20"});
  ASSERT_FALSE(devcloud.base_url().empty());
  const std::string token = gmail_token(devcloud);
  const Answer listed =
      devcloud.request("GET", "/gmail/v1/users/me/messages?maxResults=1", {"Authorization: Bearer " + token});
  ASSERT_EQ(listed.status, 200) << listed.body;
  const std::string message = "/gmail/v1/users/me/messages/" + text_at(parse(listed.body), "/messages/0/id");
  const Answer profile = devcloud.request("GET", "/gmail/v1/users/me/profile", {"Authorization: Bearer " + token});
  const std::string history = "/gmail/v1/users/me/history?startHistoryId=" + text_at(parse(profile.body), "/historyId");
  wait_out_the_second();

  // 20 units a second: four messages at 5 units, ten history pages at 2.
  struct Case {
    std::string path;
    std::size_t fit;
  };
  for (const Case& c : std::vector<Case>{{message, 4}, {history, 10}}) {
    const Burst burst = until_refused(devcloud, token, c.path, 3 * c.fit);
    EXPECT_GE(burst.passed, c.fit) << c.path;
    EXPECT_LT(burst.passed, 2 * c.fit) << c.path;
    ASSERT_EQ(burst.refusal.status, 429) << c.path << " " << burst.refusal.body;
    const json::value error = parse(burst.refusal.body);
    EXPECT_EQ(error.at("error").at("code").to_number<int>(), 429);
    EXPECT_EQ(text_at(error, "/error/status"), "RESOURCE_EXHAUSTED");
    EXPECT_EQ(text_at(error, "/error/errors/0/reason"), "rateLimitExceeded");
    EXPECT_EQ(text_at(error, "/error/errors/0/domain"), "usageLimits");
    EXPECT_TRUE(text_at(error, "/error/message").starts_with("User-rate limit exceeded.  Retry after 20"))
        << burst.refusal.body;
    wait_out_the_second();
    const Answer again = devcloud.request("GET", c.path, {"Authorization: Bearer " + token});
    EXPECT_NE(again.status, 429) << c.path << ": still refused after a quiet second";
    wait_out_the_second();
  }
}

TEST(GmailQuota, CanRefuseWithGmailsRateLimit403Instead) {
  const DevcloudProcess devcloud(
      {"--auto-approve", "--gmail-quota", "--gmail-quota-units", "5", "--gmail-quota-status", "403"});
  ASSERT_FALSE(devcloud.base_url().empty());
  const std::string token = gmail_token(devcloud);
  const Burst burst = until_refused(devcloud, token, "/gmail/v1/users/me/messages", 4);
  EXPECT_GE(burst.passed, 1u);
  ASSERT_EQ(burst.refusal.status, 403) << burst.refusal.body;
  const json::value error = parse(burst.refusal.body);
  EXPECT_EQ(text_at(error, "/error/errors/0/reason"), "rateLimitExceeded");
  EXPECT_EQ(text_at(error, "/error/errors/0/domain"), "usageLimits");
}

TEST(GmailQuota, IsNotEnforcedUnlessAsked) {
  const DevcloudProcess devcloud({"--auto-approve"});
  ASSERT_FALSE(devcloud.base_url().empty());
  const std::string token = gmail_token(devcloud);
  // 60 list pages, 300 units, would pass Gmail's 250 a second.
  const Burst burst = until_refused(devcloud, token, "/gmail/v1/users/me/messages", 60);
  EXPECT_EQ(burst.passed, 60u) << burst.refusal.body;
}

}  // namespace
}  // namespace orvex::devcloud_test
