// orvex-devcloud's Gmail mailbox changing while it is read: a test adds,
// deletes and relabels messages through the control endpoint, and a reader
// sees the changes through users.history.list (filtered by type, paged) and the
// list; history older than what is kept answers 404 as Gmail's does.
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

constexpr std::string_view k_api = "/gmail/v1/users/me";
constexpr std::string_view k_control = "/_test/gmail";

// The mailbox seen by one signed-in reader.
struct Reader {
  // Has to stay the first member: the initializer of token uses it to sign in, once for each
  // Reader.
  const DevcloudProcess& devcloud;
  std::string token = gmail_token(devcloud);

  Answer get(const std::string& path) const {
    return devcloud.request("GET", std::string(k_api) + path, {"Authorization: Bearer " + token});
  }
  // The mailbox's current id; the tests take it as a starting point before they make changes.
  std::string history_id() const { return text_at(parse(get("/profile").body), "/historyId"); }
  // Every history record after `start`, following nextPageToken.
  json::array history(const std::string& start, const std::string& extra = "", std::size_t* pages = nullptr) const {
    json::array records;
    std::string page;
    // The cap ends the loop even if the server keeps handing out page tokens.
    for (int guard = 0; guard < 100; ++guard) {
      // Both additions bring their own "&". page is empty for the first request and is replaced,
      // not extended, after each answer.
      const Answer answer = get("/history?startHistoryId=" + start + extra + page);
      EXPECT_EQ(answer.status, 200) << answer.body;
      const json::value body = parse(answer.body);
      if (!body.is_object()) break;
      // Adds to the caller's number, which therefore has to start at 0.
      if (pages) ++*pages;
      // An answer without changes has no "history" member at all, so its absence is not an error.
      if (const json::value* found = body.as_object().if_contains("history"))
        for (const json::value& record : found->as_array()) records.push_back(record);
      const std::string next = text_at(body, "/nextPageToken");
      if (next.empty()) break;
      page = "&pageToken=" + next;
    }
    return records;
  }
  std::vector<std::string> listed(const std::string& query = "") const {
    std::vector<std::string> ids;
    // One page of up to 500, with no token followed; the tests keep the mailbox far smaller than
    // that.
    const json::value body = parse(get("/messages?maxResults=500" + query).body);
    if (const json::value* messages = body.as_object().if_contains("messages"))
      for (const json::value& entry : messages->as_array()) ids.push_back(text_at(entry, "/id"));
    return ids;
  }
};

Answer control(const DevcloudProcess& devcloud, const std::string& method, const std::string& path,
               const std::string& body = "") {
  // Carries no bearer token, unlike the reader's requests.
  return devcloud.request(method, std::string(k_control) + path, {"Content-Type: application/json"}, body);
}

// What a history record says: its kinds of change, in Gmail's member names,
// with the message each one names.
std::vector<std::string> changes_of(const json::value& record) {
  std::vector<std::string> changes;
  // The result follows this order, not the order of members in the record, so a relabelling gives
  // labelsAdded before labelsRemoved.
  for (const char* kind : {"messagesAdded", "messagesDeleted", "labelsAdded", "labelsRemoved"}) {
    const json::value* found = record.as_object().if_contains(kind);
    if (!found) continue;
    for (const json::value& change : found->as_array()) {
      // Builds texts such as "labelsAdded <id> SPAM"; kinds without labels end after the id.
      std::string text = std::string(kind) + " " + text_at(change, "/message/id");
      if (const json::value* labels = change.as_object().if_contains("labelIds"))
        for (const json::value& label : labels->as_array()) text += " " + std::string(label.as_string());
      changes.push_back(text);
    }
  }
  return changes;
}

// The tests of this suite share one program and so one mailbox. Each reads its own starting id and
// list instead of assuming what earlier tests left behind.
class ChangingMailbox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tests need some depth: the paging test asks for at least 25 listed messages, and others
    // use the first two.
    devcloud = new DevcloudProcess({"--auto-approve", "--gmail-messages", "40", "--gmail-seed", "3"});
  }
  static void TearDownTestSuite() {
    delete devcloud;
    devcloud = nullptr;
  }
  // Runs before each test, so a program that did not start fails them here with a clear message
  // and not at the first request.
  void SetUp() override { ASSERT_FALSE(devcloud->base_url().empty()) << "orvex-devcloud did not start"; }
  static inline DevcloudProcess* devcloud = nullptr;
};

TEST_F(ChangingMailbox, ControlChangesShowInHistoryAndTheList) {
  const Reader reader{*devcloud};
  const std::string start = reader.history_id();
  ASSERT_FALSE(start.empty());
  const std::vector<std::string> before = reader.listed();
  ASSERT_GE(before.size(), 2u);
  // Nothing has changed since the current history id.
  const Answer quiet = reader.get("/history?startHistoryId=" + start);
  ASSERT_EQ(quiet.status, 200) << quiet.body;
  // With nothing to report the member is left out, not sent as an empty array, and the answer
  // repeats the id that was asked for.
  EXPECT_FALSE(parse(quiet.body).as_object().contains("history")) << quiet.body;
  EXPECT_EQ(text_at(parse(quiet.body), "/historyId"), start);

  const Answer generated = control(*devcloud, "POST", "/messages", R"({"count": 2})");
  ASSERT_EQ(generated.status, 200) << generated.body;
  const std::string first = text_at(parse(generated.body), "/messages/0/id");
  const std::string second = text_at(parse(generated.body), "/messages/1/id");
  const Answer written = control(
      *devcloud, "POST", "/messages",
      R"({"subject": "Signed lease attached", "text": "The signed lease is attached.", "labelIds": ["INBOX", "UNREAD"]})");
  ASSERT_EQ(written.status, 200) << written.body;
  const std::string added = text_at(parse(written.body), "/messages/0/id");
  // Two different older messages, so that the relabelling and the deletion leave separate records.
  const std::string spammed = before[0], deleted = before[1];
  const Answer moved =
      control(*devcloud, "POST", "/messages/" + spammed + "/labels",
              R"({"addLabelIds": ["SPAM"], "removeLabelIds": ["INBOX", "UNREAD", "CATEGORY_PERSONAL", "SENT"]})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  const Answer gone = control(*devcloud, "DELETE", "/messages/" + deleted);
  ASSERT_EQ(gone.status, 200) << gone.body;
  // The deletion is the last change, so the id it returns has to be the one the profile now
  // reports.
  const std::string now = text_at(parse(gone.body), "/historyId");
  EXPECT_EQ(reader.history_id(), now);

  // One record a change, in order, each with a larger id.
  const json::array records = reader.history(start);
  // Two generated messages, one written, one relabelling and one deletion make five; the
  // relabelling counts once although it both adds and removes labels.
  ASSERT_EQ(records.size(), 5u) << json::serialize(records);
  std::string previous = start;
  for (const json::value& record : records) {
    const std::string id = text_at(record, "/id");
    // Compared as numbers, because as text "9" would sort after "10".
    EXPECT_GT(std::stoull(id), std::stoull(previous));
    previous = id;
  }
  EXPECT_EQ(previous, now);
  EXPECT_EQ(changes_of(records[0]), std::vector<std::string>{"messagesAdded " + first});
  EXPECT_EQ(changes_of(records[1]), std::vector<std::string>{"messagesAdded " + second});
  EXPECT_EQ(changes_of(records[2]), std::vector<std::string>{"messagesAdded " + added});
  const std::vector<std::string> relabelled = changes_of(records[3]);
  ASSERT_EQ(relabelled.size(), 2u);
  EXPECT_EQ(relabelled[0], "labelsAdded " + spammed + " SPAM");
  // Only the prefix is checked: the request names four labels to remove, and which of them the
  // message had depends on the generated mailbox.
  EXPECT_TRUE(relabelled[1].starts_with("labelsRemoved " + spammed + " ")) << relabelled[1];
  EXPECT_EQ(changes_of(records[4]), std::vector<std::string>{"messagesDeleted " + deleted});

  // Filtered by type, from a later start, and in pages of two.
  struct Case {
    std::string start, query;
    // Positions in records, so each case is checked against the ids of the unfiltered history.
    std::vector<std::size_t> records;  // indexes into the full history
  };
  // A start id is exclusive: beginning at the id of records[2] leaves records 3 and 4, and
  // beginning at now leaves none.
  const std::string third = text_at(records[2], "/id");
  // The filter uses singular names, "messageAdded" for the member "messagesAdded". Repeating the
  // parameter widens the filter: labelRemoved with messageDeleted finds records 3 and 4.
  for (const Case& c : std::vector<Case>{{start, "&historyTypes=messageAdded", {0, 1, 2}},
                                         {start, "&historyTypes=messageDeleted", {4}},
                                         {start, "&historyTypes=labelAdded", {3}},
                                         {start, "&historyTypes=labelRemoved&historyTypes=messageDeleted", {3, 4}},
                                         {third, "", {3, 4}},
                                         {now, "", {}}}) {
    const json::array found = reader.history(c.start, c.query);
    ASSERT_EQ(found.size(), c.records.size()) << c.query << " " << json::serialize(found);
    for (std::size_t i = 0; i < found.size(); ++i)
      EXPECT_EQ(text_at(found[i], "/id"), text_at(records[c.records[i]], "/id")) << c.query;
  }
  // A type filter shows only that part of a record that has two.
  const json::array added_labels = reader.history(start, "&historyTypes=labelAdded");
  ASSERT_EQ(added_labels.size(), 1u);
  // Record 3 also holds labelsRemoved, which the filter has to cut out of the answer.
  EXPECT_EQ(changes_of(added_labels[0]), std::vector<std::string>{"labelsAdded " + spammed + " SPAM"});
  std::size_t pages = 0;
  const json::array paged = reader.history(start, "&maxResults=2", &pages);
  // Five records in pages of two come as 2, 2 and 1.
  EXPECT_EQ(pages, 3u);
  // Comparing the whole text shows that no record is lost, repeated or altered at a page's edge.
  EXPECT_EQ(json::serialize(paged), json::serialize(records));

  // The list: the new messages first, the spammed and deleted ones gone.
  const std::vector<std::string> after = reader.listed();
  ASSERT_GE(after.size(), 3u);
  // Newest first, so the three arrivals appear in the reverse of the order they were made.
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3),
            (std::vector<std::string>{added, second, first}));
  // Three messages came and two left the list: 40 listed before would be 41 now.
  EXPECT_EQ(after.size(), before.size() + 1);
  for (const std::string& id : after) EXPECT_TRUE(id != spammed && id != deleted) << id;
  // The plain list leaves spam out, so the message has to be asked for by its label; unlike the
  // deleted one, it still exists.
  EXPECT_EQ(reader.listed("&labelIds=SPAM").front(), spammed);
  EXPECT_EQ(reader.get("/messages/" + deleted).status, 404);
  const json::value message = parse(reader.get("/messages/" + added + "?format=full").body);
  EXPECT_EQ(json::serialize(message.at("labelIds")), R"(["INBOX","UNREAD"])");
  // A message carries the id of the last change made to it, here the record of its arrival.
  EXPECT_EQ(text_at(message, "/historyId"), text_at(records[2], "/id"));
  bool subject = false;
  // Searches all headers, so the test does not depend on where Subject stands among them.
  for (const json::value& header : message.at("payload").at("headers").as_array())
    subject |= text_at(header, "/name") == "Subject" && text_at(header, "/value") == "Signed lease attached";
  EXPECT_TRUE(subject) << json::serialize(message);
  // The message format carries body data as base64url, so it is decoded before comparing.
  EXPECT_EQ(decode_base64url(text_at(message, "/payload/body/data")), "The signed lease is attached.");
}

TEST_F(ChangingMailbox, APageTokenKeepsItsPlaceWhileMailArrivesAndLeaves) {
  const Reader reader{*devcloud};
  const std::vector<std::string> before = reader.listed();
  // Room for a first page of ten, the deletion at index 12 and more pages after that.
  ASSERT_GE(before.size(), 25u);
  // Reads before[0] to before[9]; the token then stands for the place just ahead of before[10].
  const Answer first = reader.get("/messages?maxResults=10");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string token = text_at(parse(first.body), "/nextPageToken");
  ASSERT_FALSE(token.empty());

  // New mail lands before the place the token holds, a deletion after it.
  ASSERT_EQ(control(*devcloud, "POST", "/messages", R"({"count": 5})").status, 200);
  // Index 12 is still unread, so the message must be missing from the pages that follow.
  ASSERT_EQ(control(*devcloud, "DELETE", "/messages/" + before[12]).status, 200);
  // Index 5 was on the page already read. After five arrivals and this deletion a plain offset of
  // 10 would point at before[6] and repeat messages; the token must still continue with
  // before[10].
  ASSERT_EQ(control(*devcloud, "DELETE", "/messages/" + before[5]).status, 200);

  std::vector<std::string> rest;
  std::string page = "&pageToken=" + token;
  // Ends when an answer has no further token; the cap of 50 stops a token that never runs out.
  for (int guard = 0; guard < 50 && !page.empty(); ++guard) {
    const json::value body = parse(reader.get("/messages?maxResults=10" + page).body);
    for (const json::value& entry : body.at("messages").as_array()) rest.push_back(text_at(entry, "/id"));
    const std::string next = text_at(body, "/nextPageToken");
    page = next.empty() ? "" : "&pageToken=" + next;
  }
  // Exactly the unread part of the old list, in its old order: no new mail, nothing read twice,
  // and before[12] gone.
  std::vector<std::string> want(before.begin() + 10, before.end());
  std::erase(want, before[12]);
  EXPECT_EQ(rest, want);
}

TEST_F(ChangingMailbox, ExpiredHistoryAnswers404AsGmailDoes) {
  const Reader reader{*devcloud};
  const std::string start = reader.history_id();
  // A POST without a body creates one message, hence the single record below.
  ASSERT_EQ(control(*devcloud, "POST", "/messages").status, 200);
  EXPECT_EQ(reader.history(start).size(), 1u);
  // An id from before the mailbox's start has no history either.
  EXPECT_EQ(reader.get("/history?startHistoryId=1").status, 404);

  ASSERT_EQ(control(*devcloud, "POST", "/history/expire").status, 200);
  // The same id was answered a moment ago, so the 404 comes from the expiry and not from a bad id.
  const Answer expired = reader.get("/history?startHistoryId=" + start);
  EXPECT_EQ(expired.status, 404) << expired.body;
  EXPECT_EQ(text_at(parse(expired.body), "/error/errors/0/reason"), "notFound") << expired.body;
  // The current id still works, and changes after it show.
  const std::string current = reader.history_id();
  // This change comes after the expiry and so has to show up from the current id.
  ASSERT_EQ(control(*devcloud, "POST", "/messages").status, 200);
  EXPECT_EQ(reader.history(current).size(), 1u);
}

TEST_F(ChangingMailbox, RefusesBadRequestsWithoutChangingAnything) {
  const Reader reader{*devcloud};
  const std::string start = reader.history_id();
  // A message that exists, so that the 400 cases below fail for their labels and not for a missing
  // message.
  const std::string some = reader.listed().front();
  struct Case {
    std::string method, path, body;
    long status;
  };
  // An unknown or malformed message id gives 404, as does an unknown path; a known path with the
  // wrong method gives 405, and a body that cannot be used gives 400. Counts of 0 and 501 are both
  // refused.
  for (const Case& c : std::vector<Case>{
           {"POST", "/messages/0000000000000000/labels", R"({"addLabelIds": ["SPAM"]})", 404},
           {"POST", "/messages/" + some + "/labels", R"({"addLabelIds": ["Label_9"]})", 400},
           {"POST", "/messages/" + some + "/labels", R"({"addLabelIds": "SPAM"})", 400},
           {"DELETE", "/messages/0000000000000000", "", 404},
           {"DELETE", "/messages/not-an-id", "", 404},
           {"POST", "/messages", "not json", 400},
           {"POST", "/messages", R"({"count": 0})", 400},
           {"POST", "/messages", R"({"count": 501})", 400},
           {"POST", "/messages", R"({"subject": "x", "labelIds": ["NOPE"]})", 400},
           {"GET", "/messages", "", 405},
           {"PUT", "/history/expire", "", 405},
           {"POST", "/elsewhere", "", 404},
       }) {
    const Answer answer = control(*devcloud, c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body << " " << answer.body;
  }
  // Every change moves the mailbox's id on, so an equal id shows that none of the twelve requests
  // had an effect.
  EXPECT_EQ(reader.history_id(), start);
  // The last three queries carry a valid start id, which leaves the other parameter as the only
  // reason for the 400.
  for (const std::string& query : std::vector<std::string>{
           "", "startHistoryId=abc", "startHistoryId=" + start + "&historyTypes=bogus",
           "startHistoryId=" + start + "&pageToken=x", "startHistoryId=" + start + "&maxResults=0"}) {
    const Answer answer = reader.get("/history?" + query);
    EXPECT_EQ(answer.status, 400) << query << " " << answer.body;
    EXPECT_EQ(text_at(parse(answer.body), "/error/errors/0/reason"), "invalidArgument") << query;
  }
}

TEST(GmailHistoryExpiry, RecordsOlderThanTheExpiryAreGone) {
  // A program of its own, because so short an expiry would take away the history that the shared
  // mailbox's tests read.
  const DevcloudProcess devcloud({"--auto-approve", "--gmail-history-expiry", "1"});
  ASSERT_FALSE(devcloud.base_url().empty());
  const Reader reader{devcloud};
  const std::string start = reader.history_id();
  ASSERT_EQ(control(devcloud, "POST", "/messages").status, 200);
  // Has to be read before the expiry passes, so nothing slow belongs between the change and this
  // line.
  EXPECT_EQ(reader.history(start).size(), 1u);
  // 1.5 s outlasts the expiry of 1 with some margin.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const Answer expired = reader.get("/history?startHistoryId=" + start);
  EXPECT_EQ(expired.status, 404) << expired.body;
  // The current id needs no old records, so it stays valid even when all earlier history has
  // expired.
  const Answer current = reader.get("/history?startHistoryId=" + reader.history_id());
  EXPECT_EQ(current.status, 200) << current.body;
}

}  // namespace
}  // namespace orvex::devcloud_test
