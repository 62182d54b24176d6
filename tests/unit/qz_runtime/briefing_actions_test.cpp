// The owner's word on commitments and on the briefing, through the real store and its
// log: refusals that write nothing, the ranking across rules, and a restart that
// rebuilds the same briefing, dismissals included.
#include <gtest/gtest.h>

#include <fstream>

#include "briefing_scene.hpp"
#include "findings.hpp"

namespace qz::test {
namespace {

// The Friday before Monday 2024-04-01, the day the view reports as today for these scenes.
const std::string k_friday_9 = "Fri, 29 Mar 2024 09:00:00 -0000";

// Reads the file afresh on each call, so two counts around an action show how many events it
// wrote.
std::size_t lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The promise points at mail 0 and was due on 28 March, four days before today. Each call builds
// an equal Scene, so a test can open one and take the commitment's reference from another.
Scene one_overdue_promise() {
  Scene scene;
  scene.mail = {{k_ann, k_owner, "Plan", k_friday_9, "I will send the plan."}};
  scene.promises = {{0, k_ann, "2024-03-28"}};
  return scene;
}

// The view without the one member that follows the clock.
json::object settled(json::object view) {
  // Works on its own copy, so the caller's view keeps the member. Without this step two equal
  // briefings could differ merely because time passed between the two reads.
  view.at("needs_me").as_object().erase("next_briefing");
  return view;
}

// An object rather than text, since act() is compared as JSON here; the order of members then
// plays no part.
json::object refused(const std::string& error) { return {{"status", "error"}, {"error", error}, {"result", nullptr}}; }

TEST_F(BriefingScene, ActionsRefuseBadInputWithTheirReasonAndWriteNothing) {
  open(one_overdue_promise());
  const std::string ref = commitment_ref(one_overdue_promise().promises[0]);
  // A valid set of preferences. Each case below spoils a single member of a copy, so the refusal
  // can only come from that member.
  const json::object prefs{{"days", "Weekdays"},           {"time", "07:30"},
                           {"work_start", "08:00"},        {"work_end", "18:30"},
                           {"rules", "broken_commitment"}, {"as_of", ""}};
  auto with = [&](const char* key, json::value value) {
    json::object p = prefs;
    p[key] = std::move(value);
    return p;
  };
  struct Case {
    std::string action;
    json::object payload;
    std::string error;
  };
  // Several rows sit just beyond a limit: 2024-02-30 has the right form but is no real day,
  // 2024-4-02 lacks a digit, 24:00 is past the last hour, and 07:00 is a valid time but earlier
  // than the 08:00 start. The repeated rule has a space after the comma and is still recognised as
  // the same rule. A null value counts as a missing input, not as one of the wrong type.
  const std::vector<Case> cases = {
      {"complete-commitment", {}, "complete-commitment: missing input \"commitment_ref\""},
      {"complete-commitment", {{"commitment_ref", "x"}}, "complete-commitment: no commitment \"x\""},
      {"complete-commitment",
       {{"commitment_ref", 4}},
       "complete-commitment: input \"commitment_ref\" must be a string"},
      {"dismiss-commitment", {{"commitment_ref", "x"}}, "dismiss-commitment: no commitment \"x\""},
      {"snooze-commitment", {{"commitment_ref", ref}}, "snooze-commitment: missing input \"until\""},
      {"snooze-commitment",
       {{"commitment_ref", ref}, {"until", "tomorrow"}},
       "snooze-commitment: \"until\" must be a day written YYYY-MM-DD"},
      {"snooze-commitment",
       {{"commitment_ref", ref}, {"until", "2024-02-30"}},
       "snooze-commitment: \"until\" must be a day written YYYY-MM-DD"},
      {"snooze-commitment",
       {{"commitment_ref", ref}, {"until", "2024-4-02"}},
       "snooze-commitment: \"until\" must be a day written YYYY-MM-DD"},
      {"correct-commitment-due",
       {{"commitment_ref", ref}, {"due_date", "13/04/2024"}},
       "correct-commitment-due: \"due_date\" must be a day written YYYY-MM-DD"},
      {"set-briefing-preferences", with("days", "Mondays"),
       "set-briefing-preferences: \"days\" must be \"Weekdays\", \"Every day\" or \"Weekends\""},
      {"set-briefing-preferences", with("time", "7:30"),
       "set-briefing-preferences: \"time\" must be a time written HH:MM"},
      {"set-briefing-preferences", with("work_start", "24:00"),
       "set-briefing-preferences: \"work_start\" must be a time written HH:MM"},
      {"set-briefing-preferences", with("work_end", "07:00"),
       "set-briefing-preferences: \"work_end\" must be after \"work_start\""},
      {"set-briefing-preferences", with("rules", "broken_commitment,lunch"),
       "set-briefing-preferences: unknown rule \"lunch\""},
      {"set-briefing-preferences", with("rules", "new_escalation, new_escalation"),
       "set-briefing-preferences: rule \"new_escalation\" is listed twice"},
      {"set-briefing-preferences", with("as_of", "April 1"),
       "set-briefing-preferences: \"as_of\" must be \"\" or a day written YYYY-MM-DD"},
      {"set-briefing-preferences", with("rules", nullptr), "set-briefing-preferences: missing input \"rules\""},
  };
  // Counted after the scene is open, so the lines that set it up are included and one comparison
  // after the loop covers every refusal.
  const auto before = lines(file());
  for (const auto& c : cases) {
    EXPECT_EQ(act(c.action, c.payload), refused(c.error)) << c.action << " " << json::serialize(c.payload);
  }
  EXPECT_EQ(lines(file()), before);
  // Nothing changed: the commitment is still broken, under the preferences the log set.
  EXPECT_EQ(items().size(), 1u);
  // Still the scene's own day: none of the refused preference sets took effect, not even in part.
  EXPECT_EQ(view().at("needs_me").at("today"), "2024-04-01");

  // Done twice: the second is refused; dismissed, it is gone for every action.
  ASSERT_EQ(act("complete-commitment", {{"commitment_ref", ref}}).at("status"), "ok");
  // A completed commitment is still known, so the refusal says that it is done; after the
  // dismissal the same reference is reported as not existing.
  EXPECT_EQ(act("complete-commitment", {{"commitment_ref", ref}}),
            refused("complete-commitment: commitment \"" + ref + "\" is already done"));
  ASSERT_EQ(act("dismiss-commitment", {{"commitment_ref", ref}}).at("status"), "ok");
  EXPECT_EQ(act("snooze-commitment", {{"commitment_ref", ref}, {"until", "2024-05-01"}}),
            refused("snooze-commitment: no commitment \"" + ref + "\""));
  // Two lines for the two accepted actions, complete and dismiss; the refusals between and after
  // them add none.
  EXPECT_EQ(lines(file()), before + 2);
}

TEST_F(BriefingScene, PreferencesSetTheScheduleTheRulesAndToday) {
  open(one_overdue_promise());
  auto needs_me = view().at("needs_me").as_object();
  // The scene sets a day of its own, so today does not come from the clock.
  EXPECT_EQ(needs_me.at("as_of_fixed"), true);
  ASSERT_EQ(act("set-briefing-preferences", {{"days", "Every day"},
                                             {"time", "06:45"},
                                             {"work_start", "09:00"},
                                             {"work_end", "17:00"},
                                             {"rules", "decision_needed"},
                                             {"as_of", "2024-03-27"}})
                .at("status"),
            "ok");
  needs_me = view().at("needs_me").as_object();
  EXPECT_EQ(needs_me.at("today"), "2024-03-27");
  EXPECT_EQ(needs_me.at("schedule"), (json::object{{"days", "Every day"}, {"time", "06:45"}}));
  const std::string next(needs_me.at("next_briefing").as_string());
  // The day is fixed but the time of day is not: before 06:45 the next briefing is still today's,
  // after it tomorrow's, so both are right depending on when the test runs.
  EXPECT_TRUE(next == "2024-03-27T06:45" || next == "2024-03-28T06:45") << next;
  EXPECT_TRUE(needs_me.at("items").as_array().empty()) << "a disabled rule yields nothing";
}

// The order in the rules string is the priority. The hotfix mail is both urgent and a request to
// approve, so it matches two rules and is listed under whichever is named first.
TEST_F(BriefingScene, AnItemSeveralRulesMatchAppearsOnceUnderTheHighestAndRulesKeepTheirOrder) {
  Scene scene;
  scene.mail = {
      {k_ann, k_owner, "Hotfix", k_friday_9, "Urgent: can you approve the hotfix?"},
      {k_ann, k_owner, "Plan", k_friday_9, "I will send the plan."},
      {k_ann, k_owner, "Budget", k_friday_9, "I will send the budget."},
  };
  // The plan comes first here but the budget was due ten days earlier, so the expected "budget,
  // plan" shows that items within a rule are ordered by due day and not by arrival.
  scene.promises = {{1, k_ann, "2024-03-20", "I will send the plan."},
                    {2, k_ann, "2024-03-10", "I will send the budget."}};
  struct Case {
    std::string rules;
    std::vector<std::string> ids;
  };
  // An item's id is its rule, a colon and the reference of what it is about: an artifact for a
  // mail, a commitment for a promise.
  const std::string hotfix = artifact_ref(0);
  const std::string plan = "broken_commitment:" + commitment_ref(scene.promises[0]);
  const std::string budget = "broken_commitment:" + commitment_ref(scene.promises[1]);
  const std::vector<Case> cases = {
      {"decision_needed,new_escalation", {"decision_needed:" + hotfix}},
      {"new_escalation,decision_needed", {"new_escalation:" + hotfix}},
      {"new_escalation,broken_commitment", {"new_escalation:" + hotfix, budget, plan}},
      {"broken_commitment,decision_needed", {budget, plan, "decision_needed:" + hotfix}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    scene.rules = c.rules;
    // Opened anew for each row, because the rules are part of the scene.
    open(scene);
    std::vector<std::string> ids;
    for (const auto& item : items()) ids.push_back(text(item, "id"));
    // Compared as a list, so both the choice of items and their order must match.
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(BriefingScene, ARestartRebuildsTheSameBriefingAndADismissalOutlivesRecognition) {
  Scene scene = one_overdue_promise();
  scene.mail.push_back({k_ann, k_owner, "Budget", k_friday_9, "I will send the budget."});
  scene.promises.push_back({1, k_ann, "2024-03-25", "I will send the budget."});
  auto& store = open(scene);
  const auto plan = commitment_ref(scene.promises[0]);
  const auto budget = commitment_ref(scene.promises[1]);
  // Snoozed to two days after today, the plan leaves the briefing while staying in the commitments
  // list.
  ASSERT_EQ(act("snooze-commitment", {{"commitment_ref", plan}, {"until", "2024-04-03"}}).at("status"), "ok");
  // The corrected day is still in the past, so the budget remains overdue and is the single item
  // expected below.
  ASSERT_EQ(act("correct-commitment-due", {{"commitment_ref", budget}, {"due_date", "2024-03-26"}}).at("status"), "ok");
  const auto before = settled(view());
  ASSERT_EQ(before.at("needs_me").at("items").as_array().size(), 1u);

  // Recognition finds the plan again, as it does on every pass over the same mail.
  CommitmentFinding again;
  // Same mail, person and quote as the stored plan, so it has to be matched to that commitment
  // instead of being added as a second one, and the snooze has to survive the match.
  again.artifact = artifact_ref(0);
  again.who = "Ann Ash";
  again.who_email = k_ann;
  again.what = "send the plan";
  again.quote = "I will send the plan.";
  Findings findings;
  findings.commitments = {again};
  ASSERT_TRUE(store.record_findings(findings, {}, {}).has_value());
  EXPECT_EQ(settled(view()), before) << "what is known stands";

  // The view must now come from the log alone. From here on the test goes through store_, because
  // the reference kept from open() was taken before the restart.
  reopen();
  EXPECT_EQ(settled(view()), before);

  ASSERT_EQ(act("dismiss-commitment", {{"commitment_ref", plan}}).at("status"), "ok");
  // Asks for a new view on each call. The named copy keeps the array alive while the loop walks
  // it.
  auto listed = [&] {
    std::vector<std::string> refs;
    const auto shown = view();
    for (const auto& c : shown.at("commitments").as_array()) refs.push_back(text(c, "commitment_ref"));
    return refs;
  };
  EXPECT_EQ(listed(), std::vector<std::string>{budget});
  const auto written = lines(file());
  ASSERT_TRUE(store_->record_findings(findings, {}, {}).has_value());
  EXPECT_EQ(lines(file()), written) << "a dismissed commitment is not recorded again";
  // After another restart the dismissal is known only from the log, and it must still keep the
  // same finding out.
  reopen();
  ASSERT_TRUE(store_->record_findings(findings, {}, {}).has_value());
  EXPECT_EQ(listed(), std::vector<std::string>{budget});
  // Only the budget is left, so it is entry 0. It shows the corrected 26 March, not the original
  // 25th, and no snooze, since that was put on the plan.
  const auto corrected = view().at("commitments").at(0).as_object();
  EXPECT_EQ(corrected.at("due_date"), "2024-03-26");
  EXPECT_EQ(corrected.at("due_corrected"), true);
  EXPECT_EQ(corrected.at("snoozed_until"), "");
}

}  // namespace
}  // namespace qz::test
