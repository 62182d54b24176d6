// The briefing through the real program: a small mailbox attached the way the app does,
// the owner named, local recognition run, then "needs_me" read from the view, acted on,
// and read again after a restart.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <csignal>
#include <map>
#include <set>

#include "runtime_process.hpp"

namespace qz::test {
namespace {
namespace json = boost::json;

// Plays one scenario against a real runtime process: sample mail is turned into raw text, attached
// and recognised, and the briefing read back is checked against the text that went in. Owner and
// preferences are set before recognition, and a fixed as_of date keeps the expected items
// independent of the real clock. Two maps filled during the first process outlive it, so a second
// process on the same state directory can be checked against refs the first one handed out.
struct Message {
  std::string from;
  std::string to;
  std::string subject;
  std::string date;
  std::string body;
};

// The display form goes unchanged into the From and To headers; Olive's address is the same one
// that is later passed to set-owner.
const std::string k_olive = "Olive Owner <olive@owner.test>";
const std::string k_ann = "Ann Ash <ann@northwind.test>";
const std::string k_bo = "Bo Birch <bo@larkspur.test>";

// A week of mail up to the weekend before Monday 1 April 2024, one message for each rule.
const std::vector<Message> k_mailbox = {
    {k_olive, k_ann, "Contract", "Wed, 20 Mar 2024 09:00:00 -0000",
     "Hi Ann,\n\nThanks for the call. I'll send you the signed contract by Friday.\n\nBest,\nOlive"},
    {k_ann, k_olive, "Budget", "Thu, 21 Mar 2024 09:00:00 -0000",
     "Hi Olive,\n\nI will send you the revised budget by Monday 25 March.\n\nThanks,\nAnn Ash\nFinance Lead, "
     "Northwind"},
    {k_ann, k_olive, "Budget approval", "Fri, 29 Mar 2024 10:00:00 -0000",
     "Hi Olive,\n\nThe budget is final now. Can you approve the revised budget for the Larkspur integration?\n\n"
     "Thanks,\nAnn Ash\nFinance Lead, Northwind"},
    {k_bo, k_olive, "Broker outage", "Fri, 29 Mar 2024 11:00:00 -0000",
     "Olive,\n\nUrgent: the staging broker has an outage since this morning and the tests have stopped.\n\n"
     "Bo Birch\nSolutions Engineer, Larkspur"},
    {k_ann, k_olive, "Our call", "Sat, 30 Mar 2024 09:00:00 -0000",
     "Hi Olive,\n\nA reminder that our 1:1 call is on Monday 1 April at 10:00.\n\nAnn Ash\nFinance Lead, "
     "Northwind"},
    {k_bo, k_olive, "Larkspur integration", "Sat, 30 Mar 2024 12:00:00 -0000",
     "Olive,\n\nThe Larkspur integration is still waiting on the production certificate from our security "
     "team.\n\nBo Birch\nSolutions Engineer, Larkspur"},
};

// The blank line after Date ends the headers. Values are joined without folding or escaping, so a
// header field must not hold a line break.
std::string raw(const Message& m) {
  return "From: " + m.from + "\nTo: " + m.to + "\nSubject: " + m.subject + "\nDate: " + m.date + "\n\n" + m.body;
}

// The items without the one member that follows the clock.
json::object briefing(const Runtime& runtime) {
  // The object is copied out of the temporary reply, so it stays valid after this line and the
  // erase touches just the copy.
  auto needs_me = runtime.get("/api/view").json.at("needs_me").as_object();
  // Two briefings read at different moments can now be compared with ==, as the test does after
  // the restart.
  needs_me.erase("next_briefing");
  return needs_me;
}

std::string item_of_rule(const json::object& needs_me, const std::string& rule, const char* member) {
  for (const auto& item : needs_me.at("items").as_array()) {
    // The first match wins. With two broken_commitment items, the later due_date check therefore
    // reads the first of them and depends on the item order.
    if (text(item, "rule") == rule) return text(item, member);
  }
  // No item has the rule; the test uses this empty answer to show that a rule has left the
  // briefing.
  return "";
}

TEST(Briefing, FindsEachRuleInRecognisedMailAndKeepsTheOwnersWordAcrossARestart) {
  TempDir dir;
  const auto state = dir.path() / "state";
  std::map<std::string, std::string> raw_of;  // artifact ref → what was attached
  std::map<std::string, std::string> kinds;   // "you_owe", "chase" → commitment ref
  {
    Runtime runtime(state);
    ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
    auto prospect = runtime.act("create-prospect", {{"name", "Mail"}, {"org", ""}, {"role", ""}, {"status", ""}});
    const std::string prospect_ref(prospect.json.at("result").at("created").as_string());
    ASSERT_EQ(text(runtime.act("set-owner", {{"email", "olive@owner.test"}, {"name", "Olive Owner"}}).json, "status"),
              "ok");
    for (const auto& m : k_mailbox) {
      auto attached = runtime.act("attach-artifact",
                                  {{"prospect_ref", prospect_ref}, {"raw_content", raw(m)}, {"label", m.subject}});
      ASSERT_EQ(text(attached.json, "status"), "ok") << attached.body;
      raw_of[std::string(attached.json.at("result").at("created").as_string())] = raw(m);
    }
    // With as_of at Monday 1 April 2024, promises for 22 and 25 March are overdue and the 1:1 call
    // falls on the same day.
    auto prefs =
        runtime.act("set-briefing-preferences",
                    {{"days", "Weekdays"},
                     {"time", "07:30"},
                     {"work_start", "08:00"},
                     {"work_end", "18:30"},
                     {"rules", "broken_commitment,blocked_project,one_on_one_prep,decision_needed,new_escalation"},
                     {"as_of", "2024-04-01"}});
    ASSERT_EQ(text(prefs.json, "status"), "ok") << prefs.body;
    ASSERT_EQ(text(runtime.post("/api/recognize", "").json, "status"), "ok");

    auto needs_me = briefing(runtime);
    EXPECT_EQ(needs_me.at("today"), "2024-04-01");
    std::vector<std::string> rules;
    for (const auto& item : needs_me.at("items").as_array()) {
      // Collected in reply order, so the comparison below checks the sequence as well as the set.
      rules.push_back(text(item, "rule"));
      // Every item is grounded: each quote is in the message it names, word for word.
      ASSERT_FALSE(item.at("quotes").as_array().empty()) << json::serialize(item);
      for (const auto& q : item.at("quotes").as_array()) {
        // Checked before the lookup, because operator[] on an unknown ref would insert an empty
        // text.
        ASSERT_TRUE(raw_of.contains(text(q, "artifact_ref"))) << json::serialize(q);
        EXPECT_NE(raw_of[text(q, "artifact_ref")].find(text(q, "quote")), std::string::npos) << json::serialize(q);
      }
    }
    EXPECT_EQ(rules, (std::vector<std::string>{"broken_commitment", "broken_commitment", "blocked_project",
                                               "one_on_one_prep", "decision_needed", "new_escalation"}))
        << json::serialize(needs_me);
    // Keyed by kind, so two broken commitments of the same kind would collapse into one entry and
    // fail the size check of 2.
    for (const auto& item : needs_me.at("items").as_array()) {
      if (text(item, "rule") == "broken_commitment") kinds[text(item, "kind")] = text(item, "commitment_ref");
    }
    ASSERT_EQ(kinds.size(), 2u) << json::serialize(needs_me);
    // The contract mail was sent on Wednesday 20 March and says "by Friday", which gives 22 March.
    EXPECT_EQ(item_of_rule(needs_me, "broken_commitment", "due_date"), "2024-03-22");

    // Done: it leaves the briefing. Not a commitment: it leaves the commitments too.
    ASSERT_EQ(text(runtime.act("complete-commitment", {{"commitment_ref", kinds["you_owe"]}}).json, "status"), "ok");
    ASSERT_EQ(text(runtime.act("dismiss-commitment", {{"commitment_ref", kinds["chase"]}}).json, "status"), "ok");
    needs_me = briefing(runtime);
    EXPECT_EQ(item_of_rule(needs_me, "broken_commitment", "id"), "");
    for (const auto& c : list(runtime.get("/api/view").json, "commitments"))
      EXPECT_NE(text(c, "commitment_ref"), kinds["chase"]);
    runtime.stop(SIGTERM);
  }
  Runtime restarted(state);
  ASSERT_TRUE(restarted.wait_ready()) << restarted.stderr_text();
  const auto before = briefing(restarted);
  // Six items less the completed and the dismissed commitment leave four, so both decisions were
  // kept across the restart.
  EXPECT_EQ(before.at("items").as_array().size(), 4u) << json::serialize(before);
  // Recognition over the same mail again records nothing the owner dismissed.
  ASSERT_EQ(text(restarted.post("/api/recognize", "").json, "status"), "ok");
  EXPECT_EQ(briefing(restarted), before);
  std::set<std::string> refs;
  for (const auto& c : list(restarted.get("/api/view").json, "commitments")) refs.insert(text(c, "commitment_ref"));
  EXPECT_FALSE(refs.contains(kinds["chase"]));
  // A completed commitment leaves the briefing but stays in the commitments list, unlike the
  // dismissed one.
  EXPECT_TRUE(refs.contains(kinds["you_owe"]));
}

}  // namespace
}  // namespace qz::test
