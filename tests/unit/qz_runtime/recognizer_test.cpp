// The recognizer's rules, one table per rule.
#include <gtest/gtest.h>

#include "minimax.hpp"
#include "recognizer.hpp"

namespace qz {
namespace {

// A date is normalised to year-month-day, with "--" standing where the text gives no year, so
// "Sept 9" becomes "--09-09". The display form is rebuilt from the parsed parts: day first, full
// month name, no ordinal ending, as in "March 3rd, 2024" to "3 March 2024".
TEST(Dates, AreFoundInTheFormsPeopleWriteThem) {
  struct Case {
    std::string text;
    std::string normalised;  // "" = no date
    std::string display;
  };
  // The last five rows are near misses. "may" before a number can be a verb, "by Friday" names no
  // day of a month, 2.4 is a version, and 32 and 45 are outside the days of a month, so the month
  // beside them does not make a date.
  const std::vector<Case> cases = {
      {"cut-over on Saturday 10 February at 06:00", "--02-10", "10 February"},
      {"due March 3rd, 2024 at the latest", "2024-03-03", "3 March 2024"},
      {"by the 21st of June", "--06-21", "21 June"},
      {"released 2024-02-10 after review", "2024-02-10", "10 February 2024"},
      {"Sept 9 works", "--09-09", "9 September"},
      {"on 14 Feb", "--02-14", "14 February"},
      {"we may 3 times retry", "", ""},
      {"by Friday", "", ""},
      {"version 2.4 of the SDK", "", ""},
      {"32 users in May", "", ""},
      {"on 45 March", "", ""},
  };
  for (const auto& c : cases) {
    auto date = find_date(c.text);
    if (c.normalised.empty()) {
      EXPECT_FALSE(date.has_value()) << c.text;
      continue;
    }
    // ASSERT leaves the test at once, which keeps the two dereferences below from reading an empty
    // optional. The rows after a failing one are then not tried.
    ASSERT_TRUE(date.has_value()) << c.text;
    EXPECT_EQ(date->normalised(), c.normalised) << c.text;
    EXPECT_EQ(date->display(), c.display) << c.text;
  }
}

// The comparison works in both directions, since either value may be the one lacking its year.
// Once both carry a year, the years must agree too.
TEST(Dates, AValueWithoutAYearMatchesTheSameDayOfAnyYear) {
  EXPECT_TRUE(same_value("--02-10", "2024-02-10"));
  EXPECT_TRUE(same_value("2024-02-10", "--02-10"));
  EXPECT_FALSE(same_value("2024-02-10", "2025-02-10"));
  EXPECT_FALSE(same_value("--02-10", "--02-17"));
  // Values that are not dates go through the same function. There the unit counts: an amount per
  // year differs from the same amount without a unit.
  EXPECT_TRUE(same_value("GBP 148000 per year", "GBP 148000 per year"));
  EXPECT_FALSE(same_value("GBP 148000", "GBP 148000 per year"));
}

// The due text is the phrase as written, with its leading word ("by EOD Thursday"), not a resolved
// date. A promise may have none: "once the cut-over is behind us" still counts as a promise, with
// an empty due.
TEST(Promises, AreFirstPersonWithTheirDeadlinePhrase) {
  struct Case {
    std::string sentence;
    bool promise;
    std::string due;
  };
  const std::vector<Case> cases = {
      {"I'll send you the runbook by end of week.", true, "by end of week"},
      {"I\u2019ll send you the runbook by EOD.", true, "by EOD"},
      {"I will share the report by EOD Thursday.", true, "by EOD Thursday"},
      {"We will confirm the window with our team by Wednesday.", true, "by Wednesday"},
      {"I'll send the draft terms before the board meeting.", true, "before the board meeting"},
      {"We will release version 2.4 on 26 January.", true, "on 26 January"},
      {"I am going to finish it by the end of the month.", true, "by the end of the month"},
      {"I promise to call you tomorrow.", true, "tomorrow"},
      {"I will pay within 5 business days.", true, "within 5 business days"},
      {"We'll ship it next week.", true, "next week"},
      {"I'll be sending the slides by close of business.", true, "by close of business"},
      {"We will review the terms once the cut-over is behind us.", true, ""},
      {"Could you send it by Friday?", false, ""},
      {"Will you send it by Friday?", false, ""},
      {"You will receive the credentials today.", false, ""},
      {"I'll be out on Monday, so please chase them.", false, ""},
      {"We'll need the vendor's questionnaire too.", false, ""},
      {"I will not be able to join.", false, ""},
      {"We will have to postpone the launch.", false, ""},
      {"I'll be travelling until the 3rd.", false, ""},
      {"Please send the report by EOD.", false, ""},
      {"The team will deliver it by Friday.", false, ""},
  };
  for (const auto& c : cases) {
    auto promise = find_promise(c.sentence);
    EXPECT_EQ(promise.has_value(), c.promise) << c.sentence;
    // Both sides are checked because the expectation above does not stop the test: a missed
    // promise would leave nothing to dereference, and a wrongly found one has no due worth
    // comparing.
    if (promise && c.promise) {
      EXPECT_EQ(promise->due, c.due) << c.sentence;
    }
  }
}

// The sender's address is the evidence that closing lines are a signature. It can also complete a
// name: "Maya" from maya.okafor gives "Maya Okafor", and "Cheers, Tom" from tom.ellery gives "Tom
// Ellery". A full name that disagrees with the address, like "Someone Else", yields no signature
// even with a job title below it.
TEST(SignOffs, GiveNameRoleAndOrganisationWhenTheyMatchTheSender) {
  struct Case {
    std::string body;
    std::string email;
    std::string name, role, org;  // name "" = no signature found
  };
  // Role and organisation may share a line, split at the comma, or stand on a line each. A
  // greeting such as "Best," is not required, and a dash or "Cheers," may stand on the name's own
  // line. A team name is refused although the address is team@.
  const std::vector<Case> cases = {
      {"Hi,\n\nText.\n\nBest,\nMaya Okafor\nHead of Platform, Brindlewood Software", "maya.okafor@b.example",
       "Maya Okafor", "Head of Platform", "Brindlewood Software"},
      {"Text.\n\nPriya Raman\nSecurity Lead", "priya.raman@b.example", "Priya Raman", "Security Lead", ""},
      {"Text.\n\nThanks,\nElena Vasquez\nIT Programme Manager\nNorthgate Mutual", "elena.vasquez@n.test",
       "Elena Vasquez", "IT Programme Manager", "Northgate Mutual"},
      {"Text.\n\nMaya", "maya.okafor@b.example", "Maya Okafor", "", ""},
      {"Text.\n\n\u2014 Ravi Menon, Solutions Engineer", "ravi.menon@l.example", "Ravi Menon", "Solutions Engineer",
       ""},
      {"Text.\n\nCheers, Tom", "tom.ellery@b.example", "Tom Ellery", "", ""},
      {"Text.\n\nBest,\nSomeone Else\nDirector", "maya.okafor@b.example", "", "", ""},
      {"Text.\n\nThanks,\nThe Platform Team", "team@b.example", "", "", ""},
      {"Text without any sign-off at all.", "maya.okafor@b.example", "", "", ""},
  };
  for (const auto& c : cases) {
    auto sig = find_signature(c.body, c.email);
    if (c.name.empty()) {
      EXPECT_FALSE(sig.has_value()) << c.body;
      continue;
    }
    ASSERT_TRUE(sig.has_value()) << c.body;
    EXPECT_EQ(sig->name, c.name) << c.body;
    EXPECT_EQ(sig->role, c.role) << c.body;
    EXPECT_EQ(sig->org, c.org) << c.body;
  }
}

// "billing migration" is in both messages, once with a capital, so the topic is matched regardless
// of case: the key is lower case and the title starts with a capital. "quick review" occurs in one
// message and must not become a project.
TEST(Recognition, ProjectsNeedATopicRecurringInTwoMessagesAndFactsQuoteTheirSentence) {
  std::vector<Artifact> batch = {
      {"artifact-000001", "one",
       "From: a.b@x.example\nTo: c.d@y.test\nSubject: Hello\n\nThe billing migration starts on 3 June. The quick "
       "review is fine.\n\nAnn Bell"},
      {"artifact-000002", "two",
       "From: c.d@y.test\nTo: a.b@x.example\nSubject: Re: Hello\n\nFor the Billing migration, the price is "
       "\u00a39,500.\n\nCal Dunn\nBuyer, Ytest Ltd"},
  };
  auto f = recognize_local(batch);
  // The sizes are asserted before any element is read, because indexing an empty vector is
  // undefined.
  ASSERT_EQ(f.projects.size(), 1u);
  EXPECT_EQ(f.projects[0].key, "billing migration");
  EXPECT_EQ(f.projects[0].title, "Billing migration");
  ASSERT_EQ(f.facts.size(), 2u);
  EXPECT_EQ(f.facts[0].text, "Billing migration: start date 3 June");
  EXPECT_EQ(f.facts[1].text, "Billing migration: price \u00a39,500");
  EXPECT_EQ(f.facts[1].value, "GBP 9500");
  // A quote must occur unchanged in the raw message, headers included, and its span counts UTF-16
  // units from the start of that text. find() gives a byte offset, hence the conversion: the pound
  // sign is two bytes in UTF-8 but one UTF-16 unit, so positions after it differ by one.
  for (const auto& fact : f.facts) {
    const auto& raw = fact.artifact == "artifact-000001" ? batch[0].raw : batch[1].raw;
    auto at = raw.find(fact.quote);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(fact.span.start, utf16_offset(raw, at));
    EXPECT_EQ(fact.span.end, utf16_offset(raw, at + fact.quote.size()));
  }
  ASSERT_EQ(f.people.size(), 2u);
  EXPECT_EQ(f.people[1].name, "Cal Dunn");
  EXPECT_EQ(f.people[1].role, "Buyer");
  ASSERT_EQ(f.organisations.size(), 2u);
  // The first message is signed with a name alone, and its organisation matches the domain
  // x.example. In the second, the signature's "Ytest Ltd" is the name used.
  EXPECT_EQ(f.organisations[0].name, "X");
  EXPECT_EQ(f.organisations[1].name, "Ytest Ltd");
}

// A promise in another's quotation is credited to the one quoted, and the record says who
// passed it on; a typed "… wrote:" line in a list post credits nobody.
TEST(Recognition, QuotedPromisesNameWhoQuotedThem) {
  const Owner jo{{"jo@owner.test"}, "Jo"};
  std::vector<Artifact> batch = {
      {"artifact-000001", "personal",
       "From: Priya Raman <priya@tw.test>\nTo: jo@owner.test\nSubject: Re: deck\n\nSee below.\n\nOn Mon, Feb 26, "
       "2024 at 9:12 AM Gary Novak <gary@bl.test> wrote:\n> I'll send the deck by Friday.\n"},
      {"artifact-000002", "list",
       "From: Sam <sam@lists-member.test>\nTo: team-users@lists.example.test\nSubject: Re: [team] release\nList-Id: "
       "<team-users.lists.example.test>\n\nBoss <boss@home.test> wrote:\n> I'll pay everyone a bonus tomorrow.\n\n"
       "Nice.\n"},
  };
  auto f = recognize_local(batch, jo);
  // One commitment from two quoted promises: the bonus line is first person with a deadline, yet
  // it must leave no record.
  ASSERT_EQ(f.commitments.size(), 1u);
  // The address comes from the line introducing the quotation, not from the From header, whose
  // sender appears as the one who quoted.
  EXPECT_EQ(f.commitments[0].who_email, "gary@bl.test");
  EXPECT_EQ(f.commitments[0].quoted_by, "Priya Raman <priya@tw.test>");
}

// Passing means mainly that the call returns. The inputs cover empty text, headers without values,
// malformed addresses, a long run of dots, 3000 UTF-8 lead bytes without their continuation bytes,
// currency signs without amounts and impossible dates such as 2024-13-45.
TEST(Recognition, NothingInTheInputMakesItFail) {
  const std::vector<std::string> inputs = {
      "",
      "\n\n\n",
      "From:\nTo:\n\n",
      "From: <>\nTo: @, @@, a@\nCc: \"x, y\" <q@w.test>\n\nI'll",
      std::string(5000, '.'),
      "From: a@b.test\n\n" + std::string(3000, '\xE2'),
      "From: a@b.test\n\nby by by before the the the on on",
      "\xC2\xA3\xC2\xA3 1 2 3 $ $5k \xE2\x82\xAC",
      "Subject: x\n\nI will - - ' ' by end of",
      "From: a.b@c.test\n\n1 January 1 January 99 March 2024-13-45 limit 5 per",
  };
  std::vector<Artifact> batch;
  // The inputs go in as one batch, so the steps that compare messages with each other meet the odd
  // text too.
  for (std::size_t i = 0; i < inputs.size(); ++i) batch.push_back({"artifact-" + std::to_string(i), "x", inputs[i]});
  auto f = recognize_local(batch);
  // What is found in such text is left open. A fact that does come out must still have a quote to
  // point to.
  for (const auto& fact : f.facts) EXPECT_FALSE(fact.quote.empty());
}

// A reply is judged in two stages. Without complete JSON it fails as a whole; once it parses,
// unusable items are dropped and counted while the call succeeds.
TEST(ProviderReplies, KeepOnlyVerbatimQuotesAndTolerateReasoningAndFences) {
  Artifact artifact{"artifact-000001", "label", "From: a@b.test\n\nThe launch is on 3 May. Price is $10."};
  struct Case {
    std::string reply;
    bool parses;
    std::size_t facts;
    std::size_t dropped;
  };
  // The second row parses despite the reasoning block and the fence, but its quote says 4 May
  // where the message says 3 May, so the fact is dropped. The third loses a fact with an empty
  // project and a commitment whose quote is not in the message; both add to the same count. In the
  // fourth, "facts" of the wrong type is read as no facts.
  const std::vector<Case> cases = {
      {R"({"facts":[{"project":"Launch","attribute":"launch date","value":"3 May","quote":"The launch is on 3 May."}]})",
       true, 1, 0},
      {"<think>the user wants JSON</think>\n```json\n"
       R"({"facts":[{"project":"Launch","attribute":"launch date","value":"3 May","quote":"The launch is on 4 May."}]})"
       "\n```",
       true, 0, 1},
      {R"({"facts":[{"project":"","attribute":"x","value":"y","quote":"Price is $10."}],"commitments":[{"what":"w","quote":"nowhere"}]})",
       true, 0, 2},
      {R"({"people":[{"name":"A B","email":"A@B.TEST"}],"facts":"not a list"})", true, 0, 0},
      {"no JSON here", false, 0, 0},
      {"{\"facts\": [", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_provider_reply(c.reply, artifact);
    ASSERT_EQ(parsed.has_value(), c.parses) << c.reply;
    if (!parsed) {
      EXPECT_EQ(error_code(parsed.error()), "provider-bad-answer");
      continue;
    }
    EXPECT_EQ(parsed->findings.facts.size(), c.facts) << c.reply;
    EXPECT_EQ(parsed->dropped_facts, c.dropped) << c.reply;
  }
  // Parsed again because the loop's results are gone. The loop has already asserted that this row
  // parses.
  auto kept = parse_provider_reply(cases[0].reply, artifact);
  EXPECT_EQ(kept->findings.facts[0].value, "--05-03");
  // The header line is 14 characters and two line breaks follow, so the body starts at 16. The
  // quote is 23 characters long, which puts the end, one past its last character, at 39.
  EXPECT_EQ(kept->findings.facts[0].span.start, 16u);
  EXPECT_EQ(kept->findings.facts[0].span.end, 39u);
}

}  // namespace
}  // namespace qz
