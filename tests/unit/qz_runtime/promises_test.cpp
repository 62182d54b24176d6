// The promise stage: the writer's own promises, their team's and a promised result,
// with the deadline resolved; conditionals, refusals, hedges, reported speech,
// questions and past actions are not promises.
#include <gtest/gtest.h>

#include "promises.hpp"

namespace qz {
namespace {

TEST(PromisesInContext, AreFoundWithTheirDeadlineResolved) {
  struct Case {
    std::string sentence;
    std::string what_starts;  // "" = no promise
    // The deadline in the sentence's own words. It may be present while due_date is empty: "within
    // a week" of a shoot counts from a day the sentence doesn't give.
    std::string due;
    std::string due_date;
  };
  // All relative dates below count from this day: "by Friday" is the 8th, "tomorrow" the 6th and
  // "next week" the 15th, the Friday of the following week. Month first makes 3/14 the 14th of
  // March.
  const DateContext ctx{CivilDate{2024, 3, 5}, NumericOrder::month_first};  // a Tuesday
  const std::vector<Case> cases = {
      {"I'll send the signed list by Friday.", "I'll send", "by Friday", "2024-03-08"},
      {"Our design team will deliver the first concepts by Friday 1 March.", "Our design team will deliver",
       "by Friday 1 March", "2024-03-01"},
      {"Our crew will start demolition on Monday, 3/18.", "Our crew will start", "on Monday, 3/18", "2024-03-18"},
      {"The final artwork will be with you by 22 March, print-ready.", "The final artwork will be with you",
       "by 22 March", "2024-03-22"},
      {"The edited photos will be ready within a week of the shoot.", "The edited photos", "within a week", ""},
      {"You'll have the revised proofs by Wednesday.", "You'll have", "by Wednesday", "2024-03-06"},
      {"Let me check with Marcus and get back to you tomorrow.", "Let me check", "tomorrow", "2024-03-06"},
      {"We will not be able to send a second technician, but our technician will stay until the acceptance test is "
       "passed.",
       "our technician will stay", "until the acceptance test", ""},
      {"Once you pick a day, I'll send over a short contract.", "I'll send over", "", ""},
      {"Please send the contract and I'll sign it the same day.", "I'll sign", "", ""},
      {"I'll be on site Thursday morning to walk through it with you.", "I'll be on site", "Thursday morning",
       "2024-03-07"},
      {"I will personally check the seat count next week.", "I will personally check", "next week", "2024-03-15"},
      {"I'll have it at the dock by 7:30 AM on 3/26.", "I'll have it", "by 7:30 AM on 3/26", "2024-03-26"},
      {"I can have the three renders to you by Friday.", "I can have", "by Friday", "2024-03-08"},
      {"I'll confirm the lift decision at Thursday's meeting.", "I'll confirm", "at Thursday's", "2024-03-07"},
      {"Our trainer will run the two training days on 11 and 12 March.", "Our trainer will run", "on 11 and 12 March",
       "2024-03-11"},
      {"I'll hold the valuation until the variation is agreed, so it will be with you by Friday 3/15.", "I'll hold",
       "by Friday 3/15", "2024-03-15"},
      {"Our inspection team will be on site on 3/14 with the underbridge unit.", "Our inspection team will be on site",
       "on 3/14", "2024-03-14"},
      {"Our price stays and the crew will load in at 2 PM, not 3 PM.", "the crew will load in", "", ""},
      // not promises
      {"I'll be on site if you need me.", "", "", ""},
      {"The hotel will charge a cleaning fee.", "", "", ""},
      {"I'll keep you posted.", "", "", ""},
      {"I can send it over if that helps.", "", "", ""},
      {"If the landlord approves, we will also move the wall.", "", "", ""},
      {"I'll be at the brewery all week if a call is easier.", "", "", ""},
      {"I won't pay for any of it though.", "", "", ""},
      {"I'm not going to sign anything until we talk.", "", "", ""},
      {"We'll have to drop the restroom from phase one.", "", "", ""},
      {"We'll need your label approvals before the first pickup.", "", "", ""},
      {"I moved the deposit into the project account yesterday.", "", "", ""},
      {"Could you send me the names by Tuesday?", "", "", ""},
      {"Will you be at the briefing on April 10", "", "", ""},
      {"Oliver will be your day-to-day contact.", "", "", ""},
      {"The freight forwarder informed us that the canning line will be delivered on 2024-03-25 instead.", "", "", ""},
      {"I'll be out on Monday, so please chase them.", "", "", ""},
      {"I might send it tomorrow.", "", "", ""},
      {"I'll try to send it tomorrow.", "", "", ""},
      {"You will receive the credentials today.", "", "", ""},
      // turns of phrase and forecasts found in real list mail
      {"I'll sleep better now :)", "", "", ""},
      {"Let me put it that way.", "", "", ""},
      {"Let me summarize the important parts of my post for you.", "", "", ""},
      {"I'll agree, though, that the patch is ugly.", "", "", ""},
      {"I'll second that, although with emphasis.", "", "", ""},
      {"I'll just stick with Occam's Razor for now.", "", "", ""},
      {"I'll buy a chocolate sundae for anyone who can show otherwise.", "", "", ""},
      {"I'm sure I'll be doing all sorts of other things too.", "", "", ""},
      {"I've never tried that, but I will next time.", "", "", ""},
      {"By 2075 we will have reached 500 ppm.", "", "", ""},
      {"When I get it working I will put up a howto.", "", "", ""},
      {"I'll send a suitable patch to the maintainers when I succeed.", "", "", ""},
      {"It pays more per hour than I'll make in a lifetime.", "", "", ""},
      {"I'm going to another, weirder event tomorrow.", "", "", ""},
      {"I'll start:", "", "", ""},
      {"We will reveal the", "", "", ""},
      {"* We'll loop forever, receiving.", "", "", ""},
      {"I > will be making a new release soon.", "", "", ""},
      {"The team will deliver it by Friday.", "", "", ""},
  };
  for (const auto& c : cases) {
    auto p = promise_in(c.sentence, ctx);
    if (c.what_starts.empty()) {
      EXPECT_FALSE(p.has_value()) << c.sentence;
      // Leaves before the checks below, which read through an optional that is empty here.
      continue;
    }
    // Fatal, since the lines below dereference the result. A miss therefore ends the test and the
    // later cases are not run, while the other mismatches are reported and the loop goes on.
    ASSERT_TRUE(p.has_value()) << c.sentence;
    EXPECT_EQ(c.sentence.substr(p->what_start, c.what_starts.size()), c.what_starts) << c.sentence;
    EXPECT_EQ(p->due, c.due) << c.sentence;
    // A missing date is compared as an empty string, so a date resolved where none is expected
    // fails as well.
    EXPECT_EQ(p->due_date ? p->due_date->iso() : "", c.due_date) << c.sentence;
  }
}

TEST(PromisesInContext, ASentenceMayHoldSeveralEachWithItsOwnDeadline) {
  struct Case {
    std::string sentence;
    // Listed in the order they stand in the sentence, as the hits are compared by position. Each
    // text needs at least 8 characters, because its last 8 are cut off for the check below.
    std::vector<std::pair<std::string, std::string>> promises;  // what it reads, due date
  };
  const DateContext ctx{CivilDate{2024, 3, 5}, NumericOrder::month_first};  // a Tuesday
  // "Within 5 working days" from Tuesday the 5th counts 6, 7, 8, 11 and 12, skipping the weekend.
  // The flythrough has no verb of its own and still becomes a second promise, as it has its own
  // deadline. "So that it will be ready" and "the crew is booked" promise nothing new, so they
  // stay part of the first.
  const std::vector<Case> cases = {
      {"We'll have the hoarding up first thing Monday and I'll send the phase plan within 5 working days.",
       {{"We'll have the hoarding up first thing Monday", "2024-03-11"},
        {"I'll send the phase plan within 5 working days.", "2024-03-12"}}},
      {"I'll order the signage by Monday, and we'll set up the model display in Room 2.",
       {{"I'll order the signage by Monday", "2024-03-11"}, {"we'll set up the model display in Room 2.", ""}}},
      {"I can have three CGIs to you by Tuesday, 3/12 and the flythrough by the end of the month.",
       {{"I can have three CGIs to you by Tuesday, 3/12", "2024-03-12"},
        {"the flythrough by the end of the month.", "2024-03-31"}}},
      // one promise however it goes on
      {"I'll send the layout by Friday so that it will be ready for the board.",
       {{"I'll send the layout by Friday so that it will be ready for the board.", "2024-03-08"}}},
      {"We'll deliver on Monday and the crew is booked.",
       {{"We'll deliver on Monday and the crew is booked.", "2024-03-11"}}},
  };
  for (const auto& c : cases) {
    // The tokens must come from this same sentence, since the offsets in the hits are used to cut
    // it.
    auto hits = promises_in(c.sentence, text::tokenize(c.sentence), ctx);
    // Fatal, because the loop indexes the expected promises by the number of hits and would run
    // past their end if there were more.
    ASSERT_EQ(hits.size(), c.promises.size()) << c.sentence;
    for (std::size_t k = 0; k < hits.size(); ++k) {
      // The end of a promise may be reported beyond the sentence, so it is limited to the
      // sentence's length before the piece is cut out.
      auto end = std::min(hits[k].what_end, c.sentence.size());
      auto what = std::string_view(c.sentence).substr(hits[k].what_start, end - hits[k].what_start);
      // Only the first 12 characters must match at the start, and the last 8 must occur somewhere
      // in the piece, which leaves room for differences at the edges such as a trailing comma. For
      // the flythrough these are "the flythrou" and "e month.".
      EXPECT_TRUE(what.starts_with(c.promises[k].first.substr(0, 12))) << c.sentence << " → " << what;
      EXPECT_NE(what.find(c.promises[k].first.substr(c.promises[k].first.size() - 8)), std::string_view::npos)
          << c.sentence << " → " << what;
      EXPECT_EQ(hits[k].due_date ? hits[k].due_date->iso() : "", c.promises[k].second) << c.sentence;
    }
  }
}

}  // namespace
}  // namespace qz
