// Each rule of "Needs me today" on small mailboxes, through the real store: a table of
// cases per rule, each a mailbox the rule must or must not find something in.
#include <gtest/gtest.h>

#include <optional>

#include "briefing_scene.hpp"

namespace qz::test {
namespace {

// Friday at nine is after that day's 07:30 briefing and before Monday 1 April, so mail with this
// default date counts as new in the escalation cases.
const std::string k_friday_9 = "Fri, 29 Mar 2024 09:00:00 -0000";

// Mail from Ann to the owner. The body comes first and the rest has defaults, so a case spells out
// only what it is about.
Mail to_owner(std::string body, std::string date = k_friday_9, std::string subject = "Plan") {
  return {k_ann, k_owner, std::move(subject), std::move(date), std::move(body)};
}

// The same mail the other way round, with the same default subject.
Mail from_owner(std::string body, std::string date = k_friday_9, std::string subject = "Plan") {
  return {k_owner, k_ann, std::move(subject), std::move(date), std::move(body)};
}

// The owner's word on a commitment before the view is read: an action and its day.
struct Word {
  std::string action;  // "" for none
  // The payload member that carries the day, "until" or "due_date"; "" when the action takes the
  // reference alone.
  std::string key;
  std::string day;
};

// Each row checks two things separately: how the commitments list shows the owner's part, and
// whether the briefing raises an item. A commitment can be listed without being an item, as when
// it is done, snoozed or not yet overdue.
TEST_F(BriefingScene, BrokenCommitmentIsAnOpenCommitmentPastItsDayMadeByOrToTheOwner) {
  struct Case {
    std::string name;
    Mail mail;
    std::string who_email;
    std::string due_date;
    Word word;
    std::string owner_role;  // as the commitments list shows it; "-" when it is not listed
    std::string kind;        // the item's kind, "" for no item
  };
  const Mail owner_to_ann = from_owner("I will send the plan.");
  const Mail ann_to_owner = to_owner("I will send the plan.");
  // The base for two readings: as it stands the owner has no part in it, and with the owner in Cc,
  // below, the promise counts as made to the owner as well.
  const Mail ann_to_bo{k_ann, k_bo, "Plan", k_friday_9, "I will send the plan."};
  Mail ann_to_bo_cc_owner = ann_to_bo;
  ann_to_bo_cc_owner.cc = k_owner;
  Mail owner_to_ann_cc_bo = owner_to_ann;
  owner_to_ann_cc_bo.cc = k_bo;
  // Today is 1 April. Due on 31 March is overdue, due on 1 April is not yet. A snooze ends on the
  // day it names: until 2 April hides the item, until 1 April no longer does. A corrected day
  // replaces the found one in both directions, so it can raise an item or remove it. A promise
  // between others is listed with an empty role, while a dismissed one is not listed at all.
  const std::vector<Case> cases = {
      {"overdue by one day", owner_to_ann, k_owner, "2024-03-31", {}, "promiser", "you_owe"},
      {"owed to the addressee, not the Cc", owner_to_ann_cc_bo, k_owner, "2024-03-31", {}, "promiser", "you_owe"},
      {"due today", owner_to_ann, k_owner, "2024-04-01", {}, "promiser", ""},
      {"no day", owner_to_ann, k_owner, "", {}, "promiser", ""},
      {"snoozed past today",
       owner_to_ann,
       k_owner,
       "2024-03-20",
       {"snooze-commitment", "until", "2024-04-02"},
       "promiser",
       ""},
      {"snoozed until today",
       owner_to_ann,
       k_owner,
       "2024-03-20",
       {"snooze-commitment", "until", "2024-04-01"},
       "promiser",
       "you_owe"},
      {"dismissed", owner_to_ann, k_owner, "2024-03-20", {"dismiss-commitment", "", ""}, "-", ""},
      {"done", owner_to_ann, k_owner, "2024-03-20", {"complete-commitment", "", ""}, "promiser", ""},
      {"promised to the owner", ann_to_owner, k_ann, "2024-03-31", {}, "promised_to", "chase"},
      {"promised to the owner in Cc", ann_to_bo_cc_owner, k_ann, "2024-03-31", {}, "promised_to", "chase"},
      {"between others", ann_to_bo, k_ann, "2024-03-20", {}, "", ""},
      {"no day, corrected to a past one",
       ann_to_owner,
       k_ann,
       "",
       {"correct-commitment-due", "due_date", "2024-03-29"},
       "promised_to",
       "chase"},
      {"overdue, corrected to a later one",
       owner_to_ann,
       k_owner,
       "2024-03-20",
       {"correct-commitment-due", "due_date", "2024-04-05"},
       "promiser",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.mail = {c.mail};
    scene.promises = {{0, c.who_email, c.due_date}};
    open(scene);
    const auto ref = commitment_ref(scene.promises[0]);
    if (!c.word.action.empty()) {
      json::object payload{{"commitment_ref", ref}};
      // Actions such as dismissing take no day, so the member is added only when the row names
      // one.
      if (!c.word.key.empty()) payload[c.word.key] = c.word.day;
      ASSERT_EQ(act(c.word.action, payload).at("status"), "ok");
    }
    // Stays empty when the commitment is not in the list, which keeps "not listed" apart from
    // "listed with an empty role".
    std::optional<json::object> listed;
    // A named copy, because the loop walks an array inside it and a temporary view would be gone
    // before the first step.
    const auto shown = view();
    for (const auto& r : shown.at("commitments").as_array()) {
      if (text(r, "commitment_ref") == ref) listed = r.as_object();
    }
    EXPECT_EQ(listed ? std::string(listed->at("owner_role").as_string()) : "-", c.owner_role);
    auto found = items("broken_commitment");
    if (c.kind.empty()) {
      EXPECT_TRUE(found.empty()) << json::serialize(found);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << json::serialize(found);
    const auto& item = found[0];
    EXPECT_EQ(text(item, "kind"), c.kind);
    EXPECT_EQ(text(item, "commitment_ref"), ref);
    // The item and the list must agree on the day, which for the corrected row is the new day and
    // not the empty one it was found with.
    EXPECT_EQ(text(item, "due_date"), text(*listed, "due_date"));
    // The other person, Ann in every case: the one owed, or the one who owes.
    ASSERT_EQ(item.at("people").as_array().size(), 1u) << json::serialize(item);
    EXPECT_EQ(text(item.at("people").at(0), "email"), k_ann);
    EXPECT_EQ(text(item.at("quotes").at(0), "quote"), "I will send the plan.");
    EXPECT_EQ(text(item.at("quotes").at(0), "artifact_ref"), artifact_ref(0));
  }
}

// Two separate reasons can block a project: the latest thing said about it is that it waits, or
// someone other than the owner is late with a commitment in it. The expected quote tells which of
// the two was found.
TEST_F(BriefingScene, BlockedProjectWaitsInItsLatestOwnStatementOrOnOthersOverdueCommitments) {
  struct Case {
    std::string name;
    std::vector<Mail> mail;
    std::vector<Promise> promises;
    std::string quote;  // the first quote of the item; "" for no item
  };
  const std::string waits = "The Larkspur integration is still waiting on the certificate from Bo.";
  const std::string moves = "The Larkspur integration went live this morning.";
  // One day before the default date, so the pairs below have a clear earlier and later statement.
  const std::string thu = "Thu, 28 Mar 2024 09:00:00 -0000";
  // The first two rows hold the same two statements in opposite order, so only their dates decide.
  // In the third the later mail repeats the waiting sentence after a "> " mark, and quoted text
  // does not count as a new statement. In the commitment rows 28 March is overdue and 1 April,
  // today, is not; the owner's own late promise does not block the project.
  const std::vector<Case> cases = {
      {"its latest statement waits", {to_owner(moves, thu), to_owner(waits)}, {}, waits},
      {"a later statement moves on", {to_owner(waits, thu), to_owner(moves)}, {}, ""},
      {"the waiting is only quoted", {to_owner(moves, thu), to_owner("Thanks, noted.\n\n> " + waits)}, {}, ""},
      {"another's commitment in it is overdue",
       {to_owner("Larkspur integration: I will send the plan.")},
       {{0, k_ann, "2024-03-28", "I will send the plan.", "larkspur-integration"}},
       "I will send the plan."},
      {"another's commitment in it is due today",
       {to_owner("Larkspur integration: I will send the plan.")},
       {{0, k_ann, "2024-04-01", "I will send the plan.", "larkspur-integration"}},
       ""},
      {"the owner's own overdue commitment",
       {from_owner("Larkspur integration: I will send the plan.")},
       {{0, k_owner, "2024-03-28", "I will send the plan.", "larkspur-integration"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.mail = c.mail;
    scene.promises = c.promises;
    // The title gives the reference larkspur-integration, which the promises in the table use to
    // name their project.
    scene.projects = {"Larkspur integration"};
    // With this rule alone switched on, an overdue commitment from the table cannot turn up under
    // broken_commitment instead.
    scene.rules = "blocked_project";
    open(scene);
    auto found = items("blocked_project");
    if (c.quote.empty()) {
      EXPECT_TRUE(found.empty()) << json::serialize(found);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << json::serialize(found);
    EXPECT_EQ(text(found[0].at("project"), "article_ref"), "larkspur-integration");
    EXPECT_EQ(text(found[0].at("quotes").at(0), "quote"), c.quote);
    EXPECT_EQ(text(found[0].at("people").at(0), "email"), k_ann);
  }
}

TEST_F(BriefingScene, OneOnOnePrepIsAMeetingWithSomeoneWithinTheNextWorkingDay) {
  struct Case {
    std::string name;
    std::string as_of;
    Mail mail;
    std::string due_date;  // the meeting's day, "" for no item
  };
  // Monday 1 April reaches as far as Tuesday the 2nd, so the 3rd is too far off. From Friday 29
  // March the next working day is Monday, because the weekend is skipped. With today set to 2
  // April a meeting on the 1st is over. A date alone is not enough: the report that is ready on 1
  // April mentions no meeting. The mails give no year, yet the item's day is a full date.
  const std::vector<Case> cases = {
      {"today", "2024-04-01", to_owner("Our 1:1 call is on Monday 1 April at 10:00."), "2024-04-01"},
      {"the next working day", "2024-04-01", to_owner("Shall we meet? Our meeting is on 2 April."), "2024-04-02"},
      {"two working days away", "2024-04-01", to_owner("Our meeting is on 3 April."), ""},
      {"on Friday, Monday's is next", "2024-03-29", to_owner("Our 1:1 call is on Monday 1 April."), "2024-04-01"},
      {"written by the owner", "2024-04-01", from_owner("Let us keep our call on 1 April at 10:00."), "2024-04-01"},
      {"a day without a meeting", "2024-04-01", to_owner("The report is ready on 1 April."), ""},
      {"between two others", "2024-04-01", Mail{k_ann, k_bo, "Plan", k_friday_9, "Our 1:1 call is on Monday 1 April."},
       ""},
      {"already past", "2024-04-02", to_owner("Our 1:1 call is on Monday 1 April."), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.mail = {c.mail};
    // Today differs between rows, since the reach of the rule is measured from it.
    scene.as_of = c.as_of;
    open(scene);
    auto found = items("one_on_one_prep");
    if (c.due_date.empty()) {
      EXPECT_TRUE(found.empty()) << json::serialize(found);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << json::serialize(found);
    EXPECT_EQ(text(found[0], "due_date"), c.due_date);
    // Ann in each row, whether she wrote the mail or received it: the item names the other person,
    // not the sender.
    EXPECT_EQ(text(found[0].at("people").at(0), "email"), k_ann);
    EXPECT_EQ(text(found[0].at("quotes").at(0), "artifact_ref"), artifact_ref(0));
  }
}

TEST_F(BriefingScene, OneOnOnePrepBringsTheOpenCommitmentsBetweenTheOwnerAndThatPerson) {
  Scene scene;
  // Promises refer to mails by position: 0 is the owner's to Ann, 1 is Ann's to the owner, 2 is
  // Bo's. The last mail carries no promise and only announces the meeting with Ann.
  scene.mail = {from_owner("I will send the plan."), to_owner("I will send the budget."),
                Mail{k_bo, k_owner, "Plan", k_friday_9, "I will send the contract."},
                to_owner("Our 1:1 call is on Monday 1 April.")};
  scene.promises = {{0, k_owner, "", "I will send the plan."},
                    {1, k_ann, "2024-04-09", "I will send the budget."},
                    {2, k_bo, "", "I will send the contract."}};
  open(scene);
  auto found = items("one_on_one_prep");
  ASSERT_EQ(found.size(), 1u);
  std::vector<std::string> quotes;
  for (const auto& q : found[0].at("quotes").as_array()) quotes.push_back(text(q, "quote"));
  // The sentence about the meeting comes first, then what is open in either direction between the
  // two. The plan has no day and the budget is due on 9 April, so a commitment need not be overdue
  // to be brought along. Bo's contract stays out, as the meeting is not with him.
  EXPECT_EQ(quotes, (std::vector<std::string>{"Our 1:1 call is on Monday 1 April.", "I will send the plan.",
                                              "I will send the budget."}));
  // Done, it is no longer one to prepare.
  ASSERT_EQ(act("complete-commitment", {{"commitment_ref", commitment_ref(scene.promises[0])}}).at("status"), "ok");
  // Three quotes become two: the meeting itself and Ann's budget.
  EXPECT_EQ(items("one_on_one_prep").at(0).at("quotes").as_array().size(), 2u);
}

// An ask counts as answered once the owner writes later in the same thread. The rows vary one
// condition at a time: the time of the reply, its thread, the wording, the class of the mail and
// its addressee.
TEST_F(BriefingScene, DecisionNeededIsAnUnansweredAskToChooseApproveOrSignOff) {
  struct Case {
    std::string name;
    std::vector<Mail> mail;
    std::string quote;  // the ask quoted, "" for no item
  };
  const std::string ask = "Can you approve the revised budget?";
  const std::string sign = "Please sign off the runbook before Tuesday.";
  // A day after the default date, so a reply dated this way comes after the ask.
  const std::string sat = "Sat, 30 Mar 2024 10:00:00 -0000";
  // Same words as the plain ask, so only the mail class can make the difference.
  Mail as_list = to_owner(ask);
  as_list.mail_class = "list";
  // In the first row the ask stands inside a longer mail, and only that sentence may be quoted.
  // "Re: Plan" belongs to the thread of "Plan", while "Lunch" is another thread and leaves the ask
  // open. The owner's mail of Thursday is in the right thread but older than the ask, so it
  // answers nothing.
  const std::vector<Case> cases = {
      {"asked", {to_owner("Hi Olive,\n\nThe numbers are in. " + ask + "\n\nAnn")}, ask},
      {"asked to sign off", {to_owner(sign)}, sign},
      {"answered later in the thread", {to_owner(ask), from_owner("Yes, approved.", sat, "Re: Plan")}, ""},
      {"answered in another thread", {to_owner(ask), from_owner("Yes, approved.", sat, "Lunch")}, ask},
      {"answered before it was asked",
       {from_owner("Here is the budget.", "Thu, 28 Mar 2024 09:00:00 -0000", "Re: Plan"), to_owner(ask)},
       ask},
      {"a statement, not an ask", {to_owner("The budget was approved yesterday.")}, ""},
      {"list mail", {as_list}, ""},
      {"not written to the owner", {Mail{k_ann, k_bo, "Plan", k_friday_9, ask}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.mail = c.mail;
    open(scene);
    auto found = items("decision_needed");
    // Stops the test on a wrong count, because the checks below read the first item.
    ASSERT_EQ(found.size(), c.quote.empty() ? 0u : 1u) << json::serialize(found);
    if (c.quote.empty()) continue;
    EXPECT_EQ(text(found[0].at("people").at(0), "email"), k_ann);
    EXPECT_EQ(text(found[0].at("quotes").at(0), "quote"), c.quote);
  }
}

// The window opens at the briefing before today's and not at midnight. With weekdays that is
// Friday 07:30, so mail from Friday 09:00, the weekend and early Monday counts, and Friday 07:00
// does not. Times are compared as instants: 08:00 at +0100 is 07:00 without an offset, half an
// hour too early.
TEST_F(BriefingScene, NewEscalationIsEscalationWordingInPersonalMailSinceTheBriefingBeforeTodays) {
  struct Case {
    std::string name;
    std::string days;
    Mail mail;
    bool item;
  };
  const std::string urgent = "This is urgent: the login endpoint is down.";
  // The same urgent text marked as bulk, to show that the wording does not count outside personal
  // mail.
  Mail as_bulk = to_owner(urgent);
  as_bulk.mail_class = "bulk";
  // Today is Monday 1 April; with "Weekdays" the briefing before it was Friday at 07:30.
  const std::vector<Case> cases = {
      {"Friday after the briefing", "Weekdays", to_owner(urgent), true},
      {"Friday before the briefing", "Weekdays", to_owner(urgent, "Fri, 29 Mar 2024 07:00:00 -0000"), false},
      {"Thursday", "Weekdays", to_owner(urgent, "Thu, 28 Mar 2024 16:00:00 -0000"), false},
      {"Saturday", "Weekdays", to_owner("We have an outage on staging.", "Sat, 30 Mar 2024 11:00:00 -0000"), true},
      {"early today", "Weekdays", to_owner("I will escalate this to Bo.", "Mon, 01 Apr 2024 06:00:00 -0000"), true},
      {"in another zone, still Friday before the briefing", "Weekdays",
       to_owner(urgent, "Fri, 29 Mar 2024 08:00:00 +0100"), false},
      {"every day: Saturday is before Sunday's briefing", "Every day",
       to_owner(urgent, "Sat, 30 Mar 2024 11:00:00 -0000"), false},
      {"from the owner", "Weekdays", from_owner(urgent), false},
      {"bulk mail", "Weekdays", as_bulk, false},
      {"no escalation wording", "Weekdays", to_owner("The login endpoint is slow."), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.mail = {c.mail};
    // The schedule moves the window: with "Every day" the previous briefing is Sunday's, so the
    // mail of Saturday 11:00 that counts under "Weekdays" was already covered.
    scene.days = c.days;
    open(scene);
    auto found = items("new_escalation");
    ASSERT_EQ(found.size(), c.item ? 1u : 0u) << json::serialize(found);
    if (c.item) {
      EXPECT_EQ(text(found[0].at("quotes").at(0), "artifact_ref"), artifact_ref(0));
    }
  }
}

}  // namespace
}  // namespace qz::test
