// orvex-devcloud's generated Gmail mailbox read as a paged reader reads it: the
// list's pages, date bounds, labels, spam and trash, and what the generated
// mail holds. The mailbox is read once in full (spam and trash included) and
// every list answer is checked against that reading.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "devcloud_process.hpp"
#include "gmail_session.hpp"

namespace orvex::devcloud_test {
namespace {
namespace json = boost::json;

// Starts one devcloud process for the whole suite, lists its mailbox page by page, fetches each
// listed message and keeps the parsed results in a static vector. The tests filter that vector
// with a predicate and compare the ids with what the server lists for the matching query. The
// vector keeps the server's own list order, so these comparisons check order as well as content;
// the first test checks that order against the dates. The tests only read the shared state, apart
// from the seed test, which also starts further processes of its own.
constexpr std::string_view k_messages = "/gmail/v1/users/me/messages";
// Passed as --gmail-now, so the date checks do not depend on the real clock. It is 2025-12-06
// 05:46:40 UTC.
constexpr std::int64_t k_now = 1'765'000'000;  // the mailbox's "now", Unix seconds
// Small enough that a list with maxResults=500 fits on one page, and large enough for the date
// test, which needs more than 200 messages outside spam and trash.
constexpr std::size_t k_size = 300;

std::vector<std::string> generated_args(std::string_view seed) {
  return {"--auto-approve",  "--gmail-messages", std::to_string(k_size), "--gmail-seed",
          std::string(seed), "--gmail-now",      std::to_string(k_now)};
}

struct Message {
  std::string id, thread;
  std::int64_t date_ms = 0;
  std::set<std::string> labels;
  std::map<std::string, std::string> headers;
  std::string text;  // the text/plain body
  // True for the messages a list leaves out unless includeSpamTrash=true is given or the SPAM or
  // TRASH label is asked for.
  bool hidden() const { return labels.contains("SPAM") || labels.contains("TRASH"); }
};

struct Listed {
  // Stays 200 unless a page is refused.
  long status = 200;
  std::string body;  // of a refusal
  std::vector<std::string> ids;
  // -1 means that no page has been read yet.
  long estimate = -1;
  // One entry for each page answered, with 0 for a page without messages, so a list that succeeded
  // has at least one entry.
  std::vector<std::size_t> page_sizes;
};

Answer gmail_get(const DevcloudProcess& devcloud, const std::string& path, const std::string& token) {
  return devcloud.request("GET", path, {"Authorization: Bearer " + token});
}

// Follows nextPageToken from the first page of `query` to the last.
Listed list_all(const DevcloudProcess& devcloud, const std::string& token, const std::string& query) {
  Listed listed;
  std::string page;
  // The guard ends the loop if the server never stops handing out tokens. The longest list the
  // cases ask for is far shorter: 300 messages at 7 a page make 43 pages.
  for (int guard = 0; guard < 1000; ++guard) {
    const Answer answer = gmail_get(devcloud, std::string(k_messages) + "?" + query + page, token);
    // Ids from earlier pages stay in the result on a refusal, so callers check status before they
    // trust ids.
    if (answer.status != 200) {
      listed.status = answer.status;
      listed.body = answer.body;
      return listed;
    }
    const json::value body = parse(answer.body);
    const long estimate = body.at("resultSizeEstimate").to_number<long>();
    // The first page's estimate is the one kept; later pages are held to it.
    if (listed.estimate < 0) listed.estimate = estimate;
    EXPECT_EQ(estimate, listed.estimate) << query << ": the estimate changed between pages";
    std::size_t count = 0;
    // The key is absent when nothing matches, so it is looked up rather than required; count then
    // stays 0.
    if (const json::value* messages = body.as_object().if_contains("messages"))
      for (const json::value& entry : messages->as_array()) {
        listed.ids.push_back(text_at(entry, "/id"));
        ++count;
      }
    listed.page_sizes.push_back(count);
    const std::string next = text_at(body, "/nextPageToken");
    if (next.empty()) break;
    // Replaces the previous token instead of adding to it, so each request carries the original
    // query and just the latest token.
    page = "&pageToken=" + next;
  }
  return listed;
}

// Expects a format=full answer: the at() calls throw if labelIds, payload or headers is missing,
// and stoll throws if internalDate is not a string holding a number.
Message read_message(const json::value& full) {
  Message message;
  message.id = text_at(full, "/id");
  message.thread = text_at(full, "/threadId");
  message.date_ms = std::stoll(text_at(full, "/internalDate"));
  for (const json::value& label : full.at("labelIds").as_array()) message.labels.insert(std::string(label.as_string()));
  const json::object& payload = full.at("payload").as_object();
  // Header names are kept as sent and looked up case-sensitively later, so "Message-ID" has to
  // match exactly. A repeated header keeps its last value.
  for (const json::value& header : payload.at("headers").as_array())
    message.headers[text_at(header, "/name")] = text_at(header, "/value");
  // The payload itself comes first, since a message without parts carries its body there. Only
  // direct children are added, so text nested deeper is not found, and the last text/plain part
  // wins.
  std::vector<const json::object*> parts{&payload};
  if (const json::value* children = payload.if_contains("parts"))
    for (const json::value& child : children->as_array()) parts.push_back(&child.as_object());
  for (const json::object* part : parts)
    if (part->at("mimeType").as_string() == "text/plain")
      message.text = decode_base64url(text_at(json::value(*part), "/body/data"));
  return message;
}

// Formats in UTC whatever the machine's time zone. A result that does not fit the 32 bytes comes
// back empty, because strftime then returns 0.
std::string utc_day(std::int64_t seconds, const char* pattern) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, pattern, &parts));
}

// Reading 300 messages takes 300 requests, so the process, the token and the reading are static
// and made once for the suite. Setup records no failure itself: SetUp, which runs before each
// test, turns an incomplete setup into a failure, and the test body is then skipped.
class GeneratedMailbox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    devcloud = new DevcloudProcess(generated_args("7"));
    // Leaves messages empty; SetUp then fails on the same base_url check.
    if (devcloud->base_url().empty()) return;
    token = gmail_token(*devcloud);
    const Listed everything = list_all(*devcloud, token, "includeSpamTrash=true&maxResults=500");
    for (const std::string& id : everything.ids) {
      const Answer answer = gmail_get(*devcloud, std::string(k_messages) + "/" + id + "?format=full", token);
      // A message that cannot be fetched is left out here and shows up as a wrong count in SetUp.
      if (answer.status == 200) messages.push_back(read_message(parse(answer.body)));
    }
  }
  static void TearDownTestSuite() {
    delete devcloud;
    devcloud = nullptr;
    messages.clear();
  }
  void SetUp() override {
    ASSERT_FALSE(devcloud->base_url().empty()) << "orvex-devcloud did not start";
    ASSERT_EQ(messages.size(), k_size) << "the full reading of the mailbox fell short";
  }

  // The ids of the messages that satisfy `keep`, in the order of the full
  // reading (newest first).
  static std::vector<std::string> ids_where(const std::function<bool(const Message&)>& keep) {
    std::vector<std::string> ids;
    for (const Message& message : messages)
      if (keep(message)) ids.push_back(message.id);
    return ids;
  }

  static inline DevcloudProcess* devcloud = nullptr;
  static inline std::string token;
  static inline std::vector<Message> messages;
};

TEST_F(GeneratedMailbox, PagesGiveEveryMatchingMessageOnceNewestFirst) {
  // Equal dates are allowed, since two messages may share a millisecond.
  for (std::size_t i = 1; i < messages.size(); ++i)
    EXPECT_GE(messages[i - 1].date_ms, messages[i].date_ms) << "not newest first at " << i;
  const auto visible = [](const Message& m) { return !m.hidden(); };
  // The inner lambda copies the label, so the predicate stays valid after has returns.
  const auto has = [](std::string label) { return [label](const Message& m) { return m.labels.contains(label); }; };
  // Without these two checks the SPAM and TRASH cases below could pass by comparing two empty
  // lists.
  ASSERT_FALSE(ids_where(has("SPAM")).empty()) << "seed 7's mailbox has spam";
  ASSERT_FALSE(ids_where(has("TRASH")).empty()) << "seed 7's mailbox has trash";

  struct Case {
    std::string query;
    std::function<bool(const Message&)> keep;
    // The page size expected in the answer, after the default and the cap, not the number asked
    // for.
    std::size_t page;
  };
  // With no maxResults a page holds 100, and 9999 is cut to 500. Asking for SPAM or TRASH by label
  // shows those messages without includeSpamTrash, so these two cases do not also demand visible;
  // the other labels do. Two labelIds must both be present on a message.
  const std::vector<Case> cases{
      {"", visible, 100},
      {"maxResults=7", visible, 7},
      {"maxResults=500", visible, 500},
      {"maxResults=9999", visible, 500},
      {"includeSpamTrash=false&maxResults=50", visible, 50},
      {"includeSpamTrash=true&maxResults=64", [](const Message&) { return true; }, 64},
      {"labelIds=SPAM", has("SPAM"), 100},
      {"labelIds=TRASH&maxResults=2", has("TRASH"), 2},
      {"labelIds=SENT&maxResults=30", [&](const Message& m) { return has("SENT")(m) && visible(m); }, 30},
      {"labelIds=INBOX&labelIds=UNREAD",
       [&](const Message& m) { return has("INBOX")(m) && has("UNREAD")(m) && visible(m); }, 100},
      {"labelIds=CATEGORY_PROMOTIONS&maxResults=10",
       [&](const Message& m) { return has("CATEGORY_PROMOTIONS")(m) && visible(m); }, 10},
  };
  for (const Case& c : cases) {
    const Listed listed = list_all(*devcloud, token, c.query);
    ASSERT_EQ(listed.status, 200) << c.query << " " << listed.body;
    const std::vector<std::string> want = ids_where(c.keep);
    EXPECT_EQ(listed.ids, want) << c.query;
    EXPECT_EQ(listed.estimate, static_cast<long>(want.size())) << c.query;
    // Every page but the last must be full. Writing i + 1 < size rather than i < size - 1 avoids
    // unsigned wraparound at size 0.
    for (std::size_t i = 0; i + 1 < listed.page_sizes.size(); ++i)
      EXPECT_EQ(listed.page_sizes[i], c.page) << c.query << ": page " << i;
    EXPECT_LE(listed.page_sizes.back(), c.page) << c.query;
    // Rounds up: 300 messages at 64 a page give (300 + 63) / 64 = 5 pages, the last holding 44. A
    // last page that is exactly full must not be followed by an empty one, and no matches still
    // make one page.
    EXPECT_EQ(listed.page_sizes.size(), want.empty() ? 1 : (want.size() + c.page - 1) / c.page) << c.query;
  }
}

TEST_F(GeneratedMailbox, QBoundsTheDatesAfterInclusiveBeforeExclusive) {
  std::vector<const Message*> visible;
  for (const Message& message : messages)
    if (!message.hidden()) visible.push_back(&message);
  // Index 200 is read below, so at least 201 messages are needed.
  ASSERT_GT(visible.size(), 200u);
  // Bounds that fall on messages, to show which side each bound includes.
  const std::int64_t older = visible[200]->date_ms / 1000 + (visible[200]->date_ms % 1000 ? 1 : 0);
  // Index 50 is newer than index 200 because the list runs newest first. This bound is rounded
  // down and the older one up to whole seconds: a date of 1,700,000,000,250 ms gives 1,700,000,000
  // as newer and 1,700,000,001 as older. Message 50 therefore always falls outside before:, while
  // message 200 is inside after: only when its date is a whole second.
  const std::int64_t newer = visible[50]->date_ms / 1000;
  // Integer division cuts to the start of the UTC day: 1,765,000,000 becomes 20,428 * 86,400 =
  // 1,764,979,200.
  const std::int64_t midnight = visible[120]->date_ms / 1000 / 86400 * 86400;
  const std::string day = utc_day(midnight, "%Y/%m/%d");

  struct Case {
    std::string query;
    std::function<bool(std::int64_t ms)> keep;
  };
  // Bounds come as Unix seconds or as a day, which must count from UTC midnight. The + is an
  // encoded space, and the two terms must both hold. The last two cases lie outside the mailbox's
  // dates and must match nothing.
  const std::vector<Case> cases{
      {"q=after:" + std::to_string(older), [&](std::int64_t ms) { return ms >= older * 1000; }},
      {"q=before:" + std::to_string(newer), [&](std::int64_t ms) { return ms < newer * 1000; }},
      {"q=after:" + std::to_string(older) + "+before:" + std::to_string(newer) + "&maxResults=25",
       [&](std::int64_t ms) { return ms >= older * 1000 && ms < newer * 1000; }},
      {"q=after:" + day, [&](std::int64_t ms) { return ms >= midnight * 1000; }},
      {"q=before:" + day + "&maxResults=10", [&](std::int64_t ms) { return ms < midnight * 1000; }},
      {"q=before:1", [](std::int64_t) { return false; }},
      {"q=after:" + std::to_string(k_now + 1), [](std::int64_t) { return false; }},
  };
  for (const Case& c : cases) {
    const Listed listed = list_all(*devcloud, token, c.query);
    ASSERT_EQ(listed.status, 200) << c.query << " " << listed.body;
    std::vector<std::string> want;
    for (const Message* message : visible)
      if (c.keep(message->date_ms)) want.push_back(message->id);
    EXPECT_EQ(listed.ids, want) << c.query;
    EXPECT_EQ(listed.estimate, static_cast<long>(want.size())) << c.query;
  }
  // An empty answer has no "messages" at all, as Gmail's.
  const Answer none = gmail_get(*devcloud, std::string(k_messages) + "?q=before:1", token);
  EXPECT_FALSE(parse(none.body).as_object().contains("messages")) << none.body;
}

TEST_F(GeneratedMailbox, RefusesQueriesGmailWouldRefuse) {
  // In turn: a search term other than a date, a month 13, a word as a date, an unknown page token,
  // an unknown label, a value that is not a boolean, and a negative size. A size that is too large
  // is not refused but capped, as the paging test shows.
  for (const std::string query : {"q=from:hannah", "q=after:2025/13/01", "q=after:yesterday", "pageToken=nonsense",
                                  "labelIds=Label_9", "includeSpamTrash=maybe", "maxResults=-1"}) {
    const Answer answer = gmail_get(*devcloud, std::string(k_messages) + "?" + query, token);
    EXPECT_EQ(answer.status, 400) << query;
    EXPECT_EQ(text_at(parse(answer.body), "/error/errors/0/reason"), "invalidArgument") << query << answer.body;
  }
}

TEST_F(GeneratedMailbox, HoldsBusinessMailWithThreadsListsAndCommitments) {
  // Months are counted as 30 days, so 19 of them are 570 days and 15 are 450.
  const std::int64_t now_ms = k_now * 1000, month_ms = 30LL * 86'400'000;
  std::map<std::string, const Message*> by_message_id;
  std::map<std::string, std::vector<const Message*>> threads;
  std::set<std::string> senders;
  for (const Message& message : messages) {
    EXPECT_LE(message.date_ms, now_ms) << message.id;
    EXPECT_GE(message.date_ms, now_ms - 19 * month_ms) << message.id;
    // The index must be complete before replies are checked: messages run newest first, so a reply
    // comes before the message it answers.
    by_message_id[message.headers.at("Message-ID")] = &message;
    // Members are added newest first, so back() is the thread's oldest message.
    threads[message.thread].push_back(&message);
    senders.insert(message.headers.at("From"));
  }
  EXPECT_LT(messages.back().date_ms, now_ms - 15 * month_ms) << "the mail spreads over about 18 months";
  EXPECT_GE(senders.size(), 20u);

  std::size_t replies = 0, long_threads = 0;
  for (const auto& [thread, members] : threads) {
    if (members.size() >= 3) ++long_threads;
    // Gmail names a thread after its first message.
    EXPECT_EQ(thread, members.back()->id);
  }
  for (const Message& message : messages) {
    const auto parent = message.headers.find("In-Reply-To");
    if (parent == message.headers.end()) continue;
    ++replies;
    // Fatal, because the lookup on the next line would throw for an unknown parent.
    ASSERT_TRUE(by_message_id.contains(parent->second)) << message.id << " answers " << parent->second;
    const Message& answered = *by_message_id.at(parent->second);
    EXPECT_EQ(answered.thread, message.thread) << message.id;
    EXPECT_LT(answered.date_ms, message.date_ms) << message.id;
    // References lists the chain of earlier messages and must end with the one answered directly.
    EXPECT_TRUE(message.headers.at("References").ends_with(parent->second)) << message.id;
    EXPECT_TRUE(message.headers.at("Subject").starts_with("Re: ")) << message.id;
  }
  EXPECT_GT(replies, 30u);
  EXPECT_GT(long_threads, 5u);

  std::size_t lists = 0, newsletters = 0, updates = 0, sent = 0, promises = 0, moved = 0;
  // Matches, for example, "by Friday 12 December 2025". The weekday is not checked against the
  // date.
  const std::regex deadline(
      R"(by (Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday) \d{1,2} [A-Z][a-z]+ \d{4})");
  for (const Message& message : messages) {
    if (message.headers.contains("List-Id")) ++lists;
    if (message.headers.contains("List-Unsubscribe")) {
      ++newsletters;
      EXPECT_TRUE(message.labels.contains("CATEGORY_PROMOTIONS")) << message.id;
    }
    if (message.labels.contains("CATEGORY_UPDATES")) ++updates;
    if (message.labels.contains("SENT")) ++sent;
    if (std::regex_search(message.text, deadline)) ++promises;
    if (message.text.find(" moves from ") != std::string::npos) ++moved;
    EXPECT_FALSE(message.text.empty()) << message.id;
  }
  EXPECT_GT(lists, newsletters);  // newsletters are list mail too
  EXPECT_GT(newsletters, 0u);
  EXPECT_GT(updates, 0u);
  EXPECT_GT(sent, 0u);
  EXPECT_GT(promises, 2u);
  EXPECT_GT(moved, 0u);
  // The limit is 300 / 4 = 75. A message that holds both a deadline and a move counts twice.
  EXPECT_LT(promises + moved, messages.size() / 4) << "a few, not most";
}

TEST_F(GeneratedMailbox, TheSeedDecidesTheMailbox) {
  const Answer first = gmail_get(*devcloud, std::string(k_messages) + "/" + messages[150].id, token);
  ASSERT_EQ(first.status, 200);
  // Seed 7 repeats the fixture's arguments and must give the same mailbox; seed 8 changes nothing
  // but the seed.
  for (const auto& [seed, same] : std::vector<std::pair<std::string, bool>>{{"7", true}, {"8", false}}) {
    const DevcloudProcess other(generated_args(seed));
    ASSERT_FALSE(other.base_url().empty());
    // Each process is signed in to separately, with no use of the fixture's token.
    const std::string other_token = gmail_token(other);
    const Listed listed = list_all(other, other_token, "includeSpamTrash=true&maxResults=500");
    const Answer again = gmail_get(other, std::string(k_messages) + "/" + messages[150].id, other_token);
    if (same) {
      EXPECT_EQ(listed.ids, ids_where([](const Message&) { return true; })) << "seed " << seed;
      // The whole body must match, not just the ids. Both processes get the same --gmail-now, so
      // the clock cannot make them differ.
      EXPECT_EQ(again.body, first.body) << "seed " << seed;
    } else {
      EXPECT_NE(listed.ids, ids_where([](const Message&) { return true; })) << "seed " << seed;
    }
  }
}

TEST_F(GeneratedMailbox, ProfileCountsTheMailbox) {
  const Answer answer = gmail_get(*devcloud, "/gmail/v1/users/me/profile", token);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json::value profile = parse(answer.body);
  EXPECT_EQ(text_at(profile, "/emailAddress"), "demo@devcloud.test");
  // The total includes spam and trash, as the full reading does.
  EXPECT_EQ(profile.at("messagesTotal").to_number<std::size_t>(), k_size);
  std::set<std::string> threads;
  for (const Message& message : messages) threads.insert(message.thread);
  EXPECT_EQ(profile.at("threadsTotal").to_number<std::size_t>(), threads.size());
  // text_at gives an empty string for a JSON number, so this also requires historyId to be sent as
  // a string of digits.
  const std::string history_id = text_at(profile, "/historyId");
  EXPECT_TRUE(!history_id.empty() && history_id.find_first_not_of("0123456789") == std::string::npos) << history_id;
}

}  // namespace
}  // namespace orvex::devcloud_test
