// Local recognition on the sample mailbox's eight messages, and the review actions
// on the contradiction planted in them.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <set>

#include "runtime_process.hpp"

namespace qz::test {
namespace {
namespace json = boost::json;

// Gives each test a fresh runtime that has attached the eight sample messages and run recognition
// once, so the tests start from a finished view. They fetch that view, index its arrays by a key
// field and compare the records with tables of expected values; quotes are also checked against
// the raw messages. Artifact numbers follow the order of attaching, which is what ties a fact back
// to its message. The conflict test goes on to change the state, and for that it replaces runtime_
// with processes working on copies of the directory.
class SampleMailbox : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so tests need not check these steps
  // again. The order is fixed: the log must be in place before the process starts, and the
  // messages attached before recognition is asked for.
  void SetUp() override {
    std::filesystem::create_directories(state());
    std::filesystem::copy_file(source_path("resources/qz-fixture.jsonl"), state() / "log.jsonl");
    runtime_ = std::make_unique<Runtime>(state());
    ASSERT_TRUE(runtime_->wait_ready()) << runtime_->stderr_text();
    messages_ = sample_mailbox();
    ASSERT_EQ(messages_.size(), 8u);
    attach_all(*runtime_, messages_);
    auto answer = runtime_->post("/api/recognize", "");
    ASSERT_EQ(answer.status, 200u);
    ASSERT_EQ(text(answer.json, "status"), "ok") << answer.body;
    ASSERT_EQ(text(answer.json, "error_code"), "");
  }

  std::filesystem::path state() const { return dir_.path() / "state"; }
  // Fetched anew on each call and returned by value. A test that compares several lists keeps one
  // copy; a test that acts on the runtime calls it again to see the change.
  json::value view() const { return runtime_->get("/api/view").json; }
  const Runtime& runtime() const { return *runtime_; }

  // Declared before runtime_ and therefore destroyed after it, so the Runtime object is gone
  // before its directory object is.
  TempDir dir_;
  // Held by pointer so that a test can end the process and put another in its place.
  std::unique_ptr<Runtime> runtime_;
  std::vector<SampleMessage> messages_;
};

// A later record with the same key replaces an earlier one, so the size of the result counts
// distinct keys. Check contains before using operator[] on the result, because operator[] inserts
// an empty object for a missing key.
std::map<std::string, json::object> by(const json::array& records, const char* key) {
  std::map<std::string, json::object> out;
  for (const auto& r : records) out[text(r, key)] = r.as_object();
  return out;
}

TEST_F(SampleMailbox, FindsTheSixPeopleWithTheirOrganisationsAndRoles) {
  auto people = by(list(view(), "identities"), "email");
  struct Person {
    std::string email, name, org, role;
  };
  const std::vector<Person> expected = {
      {"maya.okafor@brindlewood.example", "Maya Okafor", "Brindlewood Software", "Head of Platform"},
      {"daniel.brandt@brindlewood.example", "Daniel Brandt", "Brindlewood Software", "Infrastructure Lead"},
      {"priya.raman@brindlewood.example", "Priya Raman", "Brindlewood Software", "Security Lead"},
      {"tom.ellery@brindlewood.example", "Tom Ellery", "Brindlewood Software", "Account Director"},
      {"elena.vasquez@northgate-mutual.test", "Elena Vasquez", "Northgate Mutual", "IT Programme Manager"},
      {"ravi.menon@larkspur.example", "Ravi Menon", "Larkspur Messaging", "Solutions Engineer"},
  };
  // An exact size: a person found beyond these six fails the test, even though the loop would not
  // look at them.
  EXPECT_EQ(people.size(), expected.size());
  for (const auto& p : expected) {
    ASSERT_TRUE(people.contains(p.email)) << p.email;
    const auto& r = people[p.email];
    EXPECT_EQ(text(r, "name"), p.name);
    EXPECT_EQ(text(r, "org"), p.org);
    EXPECT_EQ(text(r, "role"), p.role);
    // The reference is built from the address, so it does not depend on the order in which people
    // are found.
    EXPECT_EQ(text(r, "identity_ref"), "person:" + p.email);
  }
  // Compared as a whole set: this project must be listed and no other.
  std::set<std::string> ravi_involved;
  for (const auto& v : people["ravi.menon@larkspur.example"].at("involved_in").as_array())
    ravi_involved.insert(std::string(v.as_string()));
  EXPECT_EQ(ravi_involved, std::set<std::string>{"Larkspur integration"});

  auto orgs = by(list(view(), "organisations"), "domain");
  EXPECT_EQ(text(orgs["northgate-mutual.test"], "name"), "Northgate Mutual");
  EXPECT_EQ(text(orgs["larkspur.example"], "name"), "Larkspur Messaging");
  EXPECT_EQ(text(orgs["brindlewood.example"], "name"), "Brindlewood Software");
}

TEST_F(SampleMailbox, FindsTheFourProjectsWithFactsQuotedExactlyFromTheirSource) {
  auto v = view();
  auto articles = by(list(v, "articles"), "title");
  EXPECT_EQ(articles.size(), 4u);
  for (const char* title : {"Platform migration", "Security review", "Contract renewal", "Larkspur integration"}) {
    ASSERT_TRUE(articles.contains(title)) << title;
    EXPECT_FALSE(text(articles[title], "slug").empty());
    EXPECT_FALSE(text(articles[title], "tldr").empty());
    EXPECT_FALSE(text(articles[title], "article").empty());
  }
  std::set<std::string> facts;
  for (const auto& article : list(v, "articles")) {
    for (const auto& fact : article.at("facts").as_array()) {
      facts.insert(text(fact, "text"));
      // fact:<artifact ref>:<start>:<attribute>; artifacts are numbered in the order attached
      auto ref = text(fact, "fact_ref");
      // Takes the six digits after the nine characters of "artifact-" and subtracts 1, so
      // artifact-000002 gives index 1.
      auto index = std::stoul(ref.substr(ref.find("artifact-") + 9, 6)) - 1;
      // Checked before messages_ is indexed. The index is unsigned, so the number 000000 would
      // wrap to a huge value and be stopped here as well.
      ASSERT_LT(index, messages_.size());
      const auto& span = fact.at("span").as_array();
      ASSERT_EQ(span.size(), 2u);
      // The offsets count UTF-16 units. A pound sign, as in the contract price, is one such unit
      // but two bytes in UTF-8, so byte offsets would drift after it.
      auto quoted =
          slice_utf16(messages_[index].raw, span[0].to_number<std::size_t>(), span[1].to_number<std::size_t>());
      EXPECT_EQ(quoted, text(fact, "quote")) << ref;
      EXPECT_EQ(text(fact, "source_file"), messages_[index].label);
      // The owner has corrected nothing yet; superseding a claim is what turns this flag to true
      // in the conflict test.
      EXPECT_FALSE(fact.at("authored").as_bool());
    }
  }
  // Both cut-over dates are expected. Recognition keeps the contradicting fact beside the standing
  // one and reports the conflict separately.
  for (const char* expected :
       {"Platform migration: cut-over date 10 February", "Platform migration: cut-over date 17 February",
        "Contract renewal: contract end date 29 February", "Contract renewal: price £148,000 per year",
        "Larkspur integration: release date 26 January"}) {
    EXPECT_TRUE(facts.contains(expected)) << expected;
  }
}

TEST_F(SampleMailbox, FindsTheCommitmentsWithTheirDeadlines) {
  struct Commitment {
    std::string who, due, what_starts;
  };
  // Deadlines stay in the words of the message, such as "by EOD Thursday", and are not turned into
  // dates. The table is a minimum: further commitments do not fail the test.
  const std::vector<Commitment> expected = {
      {"Maya Okafor", "by end of week", "I'll send you the detailed cut-over runbook"},
      {"Priya Raman", "by EOD Thursday", "I will share the penetration test report"},
      {"Daniel Brandt", "by Friday", "I'll have the staging connector passing"},
      {"Ravi Menon", "on 26 January", "We will release version 2.4 of the SDK"},
      {"Tom Ellery", "before the board meeting", "I'll send the draft renewal terms"},
      {"Elena Vasquez", "by Wednesday", "We will confirm the maintenance window"},
      {"Priya Raman", "by 2 February", "I will finish the re-test"},
      {"Maya Okafor", "by EOD tomorrow", "I'll confirm the final cut-over date with Elena"},
  };
  auto commitments = list(view(), "commitments");
  for (const auto& e : expected) {
    // The person alone is ambiguous, since two of them have two entries each, so the start of the
    // text has to match too.
    auto found = std::find_if(commitments.begin(), commitments.end(), [&](const json::value& c) {
      return text(c, "who") == e.who && text(c, "what").rfind(e.what_starts, 0) == 0;
    });
    // Fatal because found is dereferenced next, which is not allowed for the end iterator.
    ASSERT_NE(found, commitments.end()) << e.what_starts;
    EXPECT_EQ(text(*found, "due"), e.due) << e.what_starts;
    EXPECT_EQ(text(*found, "status"), "open");
    // The commitment may be shorter than the passage it was taken from, but it must occur there
    // word for word.
    EXPECT_NE(text(*found, "quote").find(text(*found, "what")), std::string::npos);
  }
  // Ravi's "you will receive them" is a promise made for someone else: not his commitment.
  for (const auto& c : commitments) EXPECT_EQ(text(c, "what").find("you will receive"), std::string::npos);
}

TEST_F(SampleMailbox, ThePlantedContradictionIsAConflictWithTheEarlierDateStanding) {
  auto conflicts = list(view(), "conflicts");
  ASSERT_EQ(conflicts.size(), 1u) << json::serialize(conflicts);
  const auto& c = conflicts.front();
  EXPECT_EQ(text(c, "neighbor_article"), "Platform migration");
  // The standing side is a composed fact text of the form project, attribute and value, while the
  // other side is a passage of the message. That is why one is compared whole and the other
  // searched.
  EXPECT_EQ(text(c, "authored_claim"), "Platform migration: cut-over date 10 February");
  EXPECT_NE(text(c, "contradicting_quote").find("cut-over on Saturday 17 February"), std::string::npos);
  EXPECT_EQ(text(c, "status"), "open");
  EXPECT_FALSE(text(c, "conflict_ref").empty());
}

// Gmail lists mail newest first: the earlier statement still stands, and the conflict says
// who wrote each side and when, and the value a correction starts from.
TEST(SampleMailboxNewestFirst, TheEarlierStatementStandsWhateverTheOrderOfAttaching) {
  // Set up by hand, because the fixture class attaches the messages in mailbox order.
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "state");
  std::filesystem::copy_file(source_path("resources/qz-fixture.jsonl"), dir.path() / "state" / "log.jsonl");
  Runtime runtime(dir.path() / "state");
  ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
  auto messages = sample_mailbox();
  // The message with 10 February is artifact-000001 in the other tests and becomes artifact-000008
  // here. If the lowest number won, 17 February would stand, so the choice has to rest on when
  // each message was written.
  std::reverse(messages.begin(), messages.end());
  attach_all(runtime, messages);
  ASSERT_EQ(runtime.post("/api/recognize", "").status, 200u);
  auto conflicts = list(runtime.get("/api/view").json, "conflicts");
  ASSERT_EQ(conflicts.size(), 1u) << json::serialize(conflicts);
  const auto& c = conflicts.front();
  EXPECT_EQ(text(c, "authored_claim"), "Platform migration: cut-over date 10 February");
  EXPECT_NE(text(c, "contradicting_quote").find("cut-over on Saturday 17 February"), std::string::npos);
  // Compared as text, which matches the order in time as long as the format has fixed widths and
  // puts the largest unit first.
  EXPECT_LT(text(c, "standing_written"), text(c, "contradicting_written"));
  EXPECT_FALSE(text(c, "standing_actor").empty());
  EXPECT_FALSE(text(c, "contradicting_actor").empty());
  EXPECT_NE(text(c, "contradicting_value").find("17 February"), std::string::npos) << json::serialize(c);
}

TEST_F(SampleMailbox, StatsCountWhatTheViewHoldsAndRecognitionIsIdempotent) {
  auto v = view();
  auto stats = runtime().get("/api/stats").json;
  const auto& by_type = stats.at("byType").as_object();
  std::size_t facts = 0;
  // Facts sit inside their articles and have no list of their own in the view, so they are added
  // up here.
  for (const auto& a : list(v, "articles")) facts += a.at("facts").as_array().size();
  // Counted from the view and not written as numbers, so the test checks that the two endpoints
  // agree whatever the mailbox yields.
  const std::map<std::string, std::size_t> expected = {
      {"person", list(v, "identities").size()},  {"organisation", list(v, "organisations").size()},
      {"project", list(v, "articles").size()},   {"commitment", list(v, "commitments").size()},
      {"conflict", list(v, "conflicts").size()}, {"fact", facts}};
  std::size_t total = 0;
  for (const auto& [type, count] : expected) {
    ASSERT_TRUE(by_type.contains(type)) << type;
    EXPECT_EQ(by_type.at(type).to_number<std::size_t>(), count) << type;
    total += count;
  }
  // Each expected type was found above, so equal sizes rule out an additional one.
  EXPECT_EQ(by_type.size(), expected.size());
  EXPECT_EQ(stats.at("records").to_number<std::size_t>(), total);
  EXPECT_GT(by_type.size(), 2u);  // the construction gate: more than two types, more than five records
  EXPECT_GT(total, 5u);

  // The size of the log in bytes. A second pass that appended even one event would change it,
  // though the view might look the same.
  auto lines_before = std::filesystem::file_size(state() / "log.jsonl");
  auto again = runtime().post("/api/recognize", "");
  EXPECT_EQ(text(again.json, "status"), "ok");
  // v was parsed from an earlier answer. Serialising it gives that text back because Boost.JSON
  // keeps keys in the order read, which also requires the runtime to send compact JSON.
  EXPECT_EQ(runtime().get("/api/view").body, json::serialize(v));
  EXPECT_EQ(std::filesystem::file_size(state() / "log.jsonl"), lines_before);
}

TEST_F(SampleMailbox, ResolvingTheConflictChangesTheViewAsTheReviewScreenExpects) {
  // Taken once and used in all flows: the copies of the state keep the reference.
  const auto ref = text(list(view(), "conflicts").front(), "conflict_ref");
  // Both dates are cut-over-date facts of the same article, so the artifact number is needed to
  // pick the one from the first message. Each call fetches the view through runtime_ and so
  // follows it when it is replaced. An empty object means the fact was not found, and reading
  // "authored" from it then throws.
  auto standing_fact = [&]() -> json::object {
    for (const auto& a : list(view(), "articles")) {
      if (text(a, "title") != "Platform migration") continue;
      for (const auto& f : a.at("facts").as_array()) {
        if (text(f, "fact_ref").find("artifact-000001:") != std::string::npos &&
            text(f, "fact_ref").find("cut-over-date") != std::string::npos)
          return f.as_object();
      }
    }
    return {};
  };
  struct Step {
    std::string action;
    json::object payload;
    std::string status;  // of the act
    std::string error;
    // Counts the listed conflicts, not the open ones: after superseding, the conflict stays listed
    // as pending-correction until it is marked corrected.
    std::size_t conflicts_after;
    std::string conflict_status;  // when one is still listed
  };
  struct Flow {
    std::string name;
    std::vector<Step> steps;
    std::string fact_text;
    bool authored;
  };
  const std::string corrected = "Platform migration: cut-over date 17 February";
  // A refused act must change nothing, so each error is followed by the count and status that held
  // before it. Upholding goes 1, 1, 0, 0: two refusals, the decision, then a refusal because it is
  // already resolved. Superseding goes 1 for the blank value, 1 while the correction is pending
  // and 0 once it is marked. The third flow ends in the pending state to see that it lasts too.
  const std::vector<Flow> flows = {
      {"uphold",
       {{"mark-conflict-corrected",
         {{"conflict_ref", ref}},
         "error",
         "mark-conflict-corrected: conflict \"" + ref + "\" has no recorded correction",
         1,
         "open"},
        {"resolve-conflict",
         {{"conflict_ref", ref}, {"disposition", "keep-both"}},
         "error",
         "resolve-conflict: input \"disposition\" must be \"uphold-claim\" or \"supersede-claim\", not \"keep-both\"",
         1,
         "open"},
        {"resolve-conflict", {{"conflict_ref", ref}, {"disposition", "uphold-claim"}}, "ok", "", 0, ""},
        {"resolve-conflict",
         {{"conflict_ref", ref}, {"disposition", "uphold-claim"}},
         "error",
         "resolve-conflict: conflict \"" + ref + "\" is already resolved",
         0,
         ""}},
       "Platform migration: cut-over date 10 February",
       false},
      {"supersede then mark corrected",
       {{"resolve-conflict",
         {{"conflict_ref", ref}, {"disposition", "supersede-claim"}, {"value", "   "}},
         "error",
         "resolve-conflict: input \"value\" is required to supersede a claim",
         1,
         "open"},
        {"resolve-conflict",
         {{"conflict_ref", ref}, {"disposition", "supersede-claim"}, {"value", corrected}},
         "ok",
         "",
         1,
         "pending-correction"},
        {"mark-conflict-corrected", {{"conflict_ref", ref}}, "ok", "", 0, ""}},
       corrected,
       true},
      {"supersede only",
       {{"resolve-conflict",
         {{"conflict_ref", ref}, {"disposition", "supersede-claim"}, {"value", corrected}},
         "ok",
         "",
         1,
         "pending-correction"}},
       corrected,
       true},
  };
  for (const auto& flow : flows) {
    // Each flow starts from the state right after recognition.
    runtime_->stop(SIGTERM);
    TempDir copy;
    // The flows write to copies, so the fixture's directory stays as it was after recognition and
    // can serve each flow in turn. It is copied while no process is writing to it.
    std::filesystem::copy(state(), copy.path() / "state", std::filesystem::copy_options::recursive);
    runtime_ = std::make_unique<Runtime>(copy.path() / "state");
    ASSERT_TRUE(runtime_->wait_ready()) << runtime_->stderr_text();
    for (const auto& step : flow.steps) {
      auto reply = runtime_->act(step.action, step.payload);
      EXPECT_EQ(text(reply.json, "status"), step.status) << flow.name << ": " << reply.body;
      EXPECT_EQ(text(reply.json, "error"), step.error) << flow.name;
      auto conflicts = list(view(), "conflicts");
      ASSERT_EQ(conflicts.size(), step.conflicts_after) << flow.name << " after " << step.action;
      // With no conflict listed, front() would have nothing to refer to.
      if (!conflicts.empty()) {
        EXPECT_EQ(text(conflicts.front(), "status"), step.conflict_status) << flow.name;
      }
    }
    auto fact = standing_fact();
    // Superseding alone changes the standing fact, before the correction is marked: the third flow
    // expects the same text as the second.
    EXPECT_EQ(text(fact, "text"), flow.fact_text) << flow.name;
    EXPECT_EQ(fact.at("authored").as_bool(), flow.authored) << flow.name;
    if (flow.authored) {
      EXPECT_EQ(text(fact, "actor"), "owner") << flow.name;
    }
    // A new recognition pass does not bring a settled conflict back.
    runtime_->post("/api/recognize", "");
    auto conflicts = list(view(), "conflicts");
    // The count of the last step must hold after another pass and again after a restart. A settled
    // conflict stays at 0, and a pending one is neither dropped nor doubled.
    EXPECT_EQ(conflicts.size(), flow.steps.back().conflicts_after) << flow.name;
    runtime_->stop(SIGTERM);
    // make_unique creates the new Runtime before the assignment destroys the old one, and both use
    // the same directory. Without the stop just before, the new process would be refused.
    runtime_ = std::make_unique<Runtime>(copy.path() / "state");
    ASSERT_TRUE(runtime_->wait_ready());
    EXPECT_EQ(list(view(), "conflicts").size(), flow.steps.back().conflicts_after) << flow.name << " after a restart";
    // copy is destroyed at the end of this pass while runtime_ lives on into the next, so the
    // process has to end here.
    runtime_->stop(SIGTERM);
  }
}

}  // namespace
}  // namespace qz::test
