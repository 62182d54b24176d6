// Recognition across messages: who a promise belongs to when it is quoted or
// forwarded, what automated mail yields, one person across addresses, organisations
// across mail subdomains, projects across a thread, contradictions between messages,
// the mailbox's date order, incremental calls, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "recognizer.hpp"

namespace qz {
namespace {

// Builds one message as an Artifact, giving the ref for both of its first two fields. The blank
// line put between headers and body ends the header block, so header strings are passed without a
// closing newline, and a header appended later has to go in before this join or it would be read
// as body text.
Artifact mail(std::string ref, std::string headers, std::string body) { return {ref, ref, headers + "\n\n" + body}; }

// Looks a commitment up by a piece of its wording, so the tests don't depend on the order of
// findings. The match is case-sensitive and the first hit wins. The pointer refers into
// f.commitments, so it holds only while that Findings object lives unchanged, and it is null when
// nothing matches, which is why callers assert on it before reading fields.
const CommitmentFinding* commitment_with(const Findings& f, std::string_view words) {
  for (const auto& c : f.commitments) {
    if (c.what.find(words) != std::string::npos) return &c;
  }
  return nullptr;
}

// Five promise sentences stand in the four messages, but a2 merely repeats a1's, so four
// commitments remain: the list, the invoice, the countersigning and the signing.
TEST(Pipeline, AQuotedOrForwardedPromiseIsItsAuthorsOnceWithTheirDate) {
  // The batch uses three ways of carrying someone else's text: an attribution line with "> " marks
  // in a2, a forwarded block with its own headers in a3, and an original-message separator with
  // unmarked lines in a4. In the last two no line prefix tells the other author's words apart, so
  // the embedded headers have to give both author and date.
  std::vector<Artifact> batch = {
      mail("a1",
           "From: Gary Novak <gary@bl.test>\nTo: Priya Raman <priya@tw.test>\nSubject: Estimate\nDate: Mon, 26 Feb "
           "2024 09:12:00 -0800",
           "Priya,\n\nI'll send the subcontractor list by Friday.\n\nGary"),
      mail("a2",
           "From: Priya Raman <priya@tw.test>\nTo: Gary Novak <gary@bl.test>\nSubject: Re: Estimate\nDate: Tue, 27 Feb "
           "2024 10:03:00 -0800",
           "Thanks.\n\nOn Mon, Feb 26, 2024 at 9:12 AM Gary Novak <gary@bl.test> wrote:\n> I'll send the subcontractor "
           "list by Friday."),
      mail("a3",
           "From: Dana Whitfield <dana@tw.test>\nTo: Priya Raman <priya@tw.test>\nSubject: Fwd: booking\nDate: Mon, 11 "
           "Mar 2024 09:20:00 -0700",
           "FYI.\n\n---------- Forwarded message ---------\nFrom: Sal Romero <sal@smokestackbbq.test>\nDate: Tue, Mar "
           "5, 2024 at 3:12 PM\n"
           "Subject: booking\nTo: Dana Whitfield <dana@tw.test>\n\nI'll send the invoice next week.\n\nSal "
           "Romero\nSmokestack BBQ"),
      mail("a4",
           "From: Helen Park <helen@cb.test>\nTo: Priya Raman <priya@tw.test>\nSubject: RE: draft\nDate: Mon, 18 Mar "
           "2024 09:05:00 -0700",
           "I'll countersign by Wednesday, 3/20.\n\n-----Original Message-----\nFrom: Priya Raman <priya@tw.test>\n"
           "Sent: Friday, March 15, 2024 4:02 PM\nTo: Helen Park <helen@cb.test>\nSubject: draft\n\nWe'll sign it on "
           "Monday."),
  };
  auto f = recognize_local(batch);
  // A fatal check, because a wrong count here means quoted text was counted twice or dropped, and
  // the details below would then mislead.
  ASSERT_EQ(f.commitments.size(), 4u);
  auto* list = commitment_with(f, "subcontractor list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->artifact, "a1");  // once, where Gary wrote it, not in Priya's reply
  EXPECT_EQ(list->who_email, "gary@bl.test");
  // Gary wrote on Monday 26 February 2024. That is a leap year, so the days run 27, 28, 29 and
  // Friday falls on 1 March.
  EXPECT_EQ(list->due_date, "2024-03-01");
  auto* invoice = commitment_with(f, "invoice");
  ASSERT_NE(invoice, nullptr);
  EXPECT_EQ(invoice->who, "Sal Romero");       // the forwarded message's sender, not Dana who forwarded it
  // Sal wrote on Tuesday 5 March, so next week runs from the 11th and its Friday, the 15th, is the
  // deadline. Counted from Dana's forward on Monday the 11th, the same words would give the 22nd.
  EXPECT_EQ(invoice->due_date, "2024-03-15");  // next week from when Sal wrote, not from the forward
  auto* sign = commitment_with(f, "sign it on Monday");
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(sign->who_email, "priya@tw.test");  // quoted, and its original is not in the mailbox
  EXPECT_EQ(sign->artifact, "a4");
  // The quoted block's Sent line says Friday 15 March, so its Monday is the 18th.
  EXPECT_EQ(sign->due_date, "2024-03-18");
  // Sal appears in no outer From or To header. He is known solely from the forwarded block, which
  // must still make him a person.
  auto sal = std::find_if(f.people.begin(), f.people.end(),
                          [](const PersonFinding& p) { return p.email == "sal@smokestackbbq.test"; });
  ASSERT_NE(sal, f.people.end());
  auto bbq = std::find_if(f.organisations.begin(), f.organisations.end(),
                          [](const OrganisationFinding& o) { return o.domain == "smokestackbbq.test"; });
  ASSERT_NE(bbq, f.organisations.end());
  // The spaced form of the name occurs nowhere but in the signature line below Sal's name, so this
  // shows that signatures inside forwarded text are read too.
  EXPECT_EQ(bbq->name, "Smokestack BBQ");
}

// Bulk and automated mail yields at most the organisation that sent it: no commitments,
// and neither its sender nor its recipients become people.
TEST(Pipeline, AutomatedAndRoleSendersGiveNoPeopleAndNoCommitments) {
  // Each message shows its nature in a different way: a no-reply address, an Auto-Submitted
  // header, a role address that writes to itself, and a newsletter with List-Unsubscribe. n1, n3
  // and n4 promise to send something at a stated time, so it is the kind of mail, not a lack of
  // promising words, that keeps the commitments empty.
  std::vector<Artifact> batch = {
      mail("n1", "From: Ledgerly <no-reply@ledgerly.test>\nTo: Luis Ortega <luis@tw.test>\nSubject: ready",
           "We'll send you a reminder in 3 days."),
      mail("n2",
           "From: Helen Park <helen@cb.test>\nTo: Luis Ortega <luis@tw.test>\nSubject: Automatic reply: "
           "x\nAuto-Submitted: auto-replied",
           "I'm out of the office until Monday. I'll respond when I return."),
      mail("n3", "From: Copper Kettle Exhibitor Team <exhibitors@ck.test>\nTo: exhibitors@ck.test\nSubject: packet",
           "We will mail the wristbands by April 1."),
      mail("n4",
           "From: Brewers Weekly <newsletter@bw.test>\nTo: luis@tw.test\nSubject: issue 9\nList-Unsubscribe: "
           "<https://bw.test/u>",
           "We'll send you our forecast next week. Unsubscribe."),
  };
  auto f = recognize_local(batch);
  EXPECT_TRUE(f.commitments.empty());
  std::vector<std::string> emails;
  for (const auto& p : f.people) emails.push_back(p.email);
  EXPECT_TRUE(emails.empty());
  // Organisations may be found here, as the senders' domains are allowed. What is ruled out is
  // tw.test, which occurs just as a recipient's domain; an empty list passes as well.
  for (const auto& o : f.organisations) {
    EXPECT_NE(o.domain, "tw.test") << "a recipient of bulk or automated mail names no organisation";
  }
}

TEST(Pipeline, OnePersonAcrossAddressesAndOneOrganisationAcrossMailSubdomains) {
  // Renee writes from two unrelated domains and is tied together by her name and signature. Ray's
  // header gives his name as "Dobbs, Ray" while his signature has "Ray Dobbs". His address is on a
  // subdomain of the domain Helen writes from.
  std::vector<Artifact> batch = {
      mail("p1", "From: Renee Castillo <renee.castillo@gmail.com>\nTo: priya@tw.test\nSubject: Festival",
           "You're in.\n\nRenee Castillo\nFestival Director"),
      mail("p2", "From: Renee Castillo <renee@ckfest.org>\nTo: priya@tw.test\nSubject: Re: Festival",
           "New address.\n\nRenee Castillo\nFestival Director\nCopper Kettle Beer Festival"),
      mail("p3", "From: \"Dobbs, Ray\" <rdobbs@sales.cascadebev.com>\nTo: priya@tw.test\nSubject: draft",
           "Covering.\n\nRay Dobbs\nSales Representative | Cascade Beverage Distributors"),
      mail("p4", "From: Helen Park <helen.park@cascadebev.com>\nTo: priya@tw.test\nSubject: draft",
           "Back.\n\nHelen Park\nCategory Manager"),
  };
  auto f = recognize_local(batch);
  auto renee = std::count_if(f.people.begin(), f.people.end(),
                             [](const PersonFinding& p) { return p.name == "Renee Castillo"; });
  // Counted before the lookup below, since find_if stops at the first match and would hide a
  // second Renee left unmerged.
  EXPECT_EQ(renee, 1);
  auto it =
      std::find_if(f.people.begin(), f.people.end(), [](const PersonFinding& p) { return p.name == "Renee Castillo"; });
  ASSERT_NE(it, f.people.end());
  EXPECT_EQ(it->email, "renee@ckfest.org");  // the organisation's address over the personal one
  // The merged person keeps the messages of both addresses, in batch order, although p1 came from
  // the address that was not chosen as the main one.
  EXPECT_EQ(it->artifacts, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(it->role, "Festival Director");
  std::vector<std::pair<std::string, std::string>> orgs;
  for (const auto& o : f.organisations) orgs.emplace_back(o.domain, o.name);
  // Comparing whole vectors fixes the order and the absence of others: gmail.com makes no
  // organisation. No message names tw.test's organisation, so the name comes from the domain, "tw"
  // giving "Tw". The two cascadebev addresses make one entry, named from the part after the bar in
  // Ray's signature, as Helen's signature names no organisation.
  EXPECT_EQ(orgs,
            (std::vector<std::pair<std::string, std::string>>{{"tw.test", "Tw"},
                                                              {"ckfest.org", "Copper Kettle Beer Festival"},
                                                              {"cascadebev.com", "Cascade Beverage Distributors"}}));
  auto ray =
      std::find_if(f.people.begin(), f.people.end(), [](const PersonFinding& p) { return p.name == "Ray Dobbs"; });
  ASSERT_NE(ray, f.people.end());
  EXPECT_EQ(ray->domain, "cascadebev.com");
}

TEST(Pipeline, ProjectsFormAcrossAThreadAndContradictionsAcrossMessages) {
  // In j1 the first sentence states a date, while the second offers 3/12 or 3/13 as alternatives
  // and must not count as a statement. j2 names both the new date and the one it rejects, and j3
  // repeats the new one. j4 and j5 form a thread as well, but on a subject that names no project.
  std::vector<Artifact> batch = {
      mail("j1",
           "From: Gary <gary@bl.test>\nTo: priya@tw.test\nSubject: Taproom expansion - estimate\nDate: Mon, 26 Feb "
           "2024 09:00:00 -0800",
           "The permit inspection is on the calendar for 3/12. I can do it on 3/12 or 3/13 otherwise."),
      mail("j2",
           "From: Dana <dana@tw.test>\nTo: priya@tw.test\nSubject: Re: Taproom expansion - estimate\nDate: Thu, 07 Mar "
           "2024 11:00:00 -0800",
           "She said the permit inspection for the taproom expansion is on Thursday the 14th, not the 12th."),
      mail("j3",
           "From: Dana <dana@tw.test>\nTo: priya@tw.test\nSubject: Re: Taproom expansion - estimate\nDate: Fri, 08 Mar "
           "2024 11:00:00 -0800",
           "Confirmed: the inspection is on 3/14."),
      mail("j4",
           "From: Marcus <marcus@tw.test>\nTo: priya@tw.test\nSubject: Quick question\nDate: Fri, 08 Mar 2024 12:00:00 "
           "-0800",
           "Lunch?"),
      mail("j5",
           "From: Priya <priya@tw.test>\nTo: marcus@tw.test\nSubject: Re: Quick question\nDate: Fri, 08 Mar 2024 "
           "12:05:00 -0800",
           "Sure."),
  };
  auto f = recognize_local(batch);
  // Two threads go in and one project comes out: a shared subject such as "Quick question" is not
  // enough, even with a reply under it.
  ASSERT_EQ(f.projects.size(), 1u);
  // The key is the title in lower case. The reply prefix and the "- estimate" tail of the subject
  // are left out of both, so they don't split the thread into several projects.
  EXPECT_EQ(f.projects[0].key, "taproom expansion");
  EXPECT_EQ(f.projects[0].title, "Taproom expansion");
  EXPECT_EQ(f.projects[0].artifacts, (std::vector<std::string>{"j1", "j2", "j3"}));
  ASSERT_EQ(f.conflicts.size(), 1u);  // 14 against 12, raised once although said twice
  const auto& c = f.conflicts[0];
  EXPECT_EQ(c.project_key, "taproom expansion");
  EXPECT_EQ(c.attribute, "inspection date");
  // 3/12 is read month first and takes its year from the message's date, 26 February 2024. Read
  // day first it would be 3 December.
  EXPECT_EQ(c.standing.value, "2024-03-12");
  EXPECT_EQ(c.standing.artifact, "j1");
  // "Thursday the 14th" has no month. The message was sent on Thursday 7 March 2024, and the 14th
  // of that month is indeed a Thursday.
  EXPECT_EQ(c.contradicting.value, "2024-03-14");
  // The first message to give the new value is the one reported; j3 says the same later and
  // neither replaces it nor raises another conflict.
  EXPECT_EQ(c.contradicting.artifact, "j2");
  EXPECT_NE(c.contradicting.quote.find("Thursday the 14th"), std::string::npos);
}

TEST(Pipeline, ThreadsNameTheirProjectsAndNamesThatAlwaysComeTogetherAreOne) {
  // Makes a header block with a fixed recipient, month and time, so the day alone orders the
  // messages. It ends without a newline, which lets g2 append its In-Reply-To header before mail()
  // closes the block.
  auto head = [](const char* from, const char* subject, int day) {
    return std::string("From: ") + from + "\nTo: niamh@hq.test\nSubject: " + subject +
           "\nDate: " + std::to_string(day) + " Jun 2025 10:00:00 +0100";
  };
  std::vector<Artifact> batch = {
      mail("s1", head("Pieter <pieter@strukt.test>", "Strukt 7 rollout - training dates", 5),
           "We will deliver version 7.2.1 on 16 June."),
      mail("s2", head("Aoife <aoife@hq.test>", "RE: Strukt 7 rollout - training dates", 6),
           "Could the training start at 09:30?"),
      mail("s3", head("Pieter <pieter@strukt.test>", "RE: Strukt 7 rollout - training dates", 9),
           "A correction: the build we deliver on 16 June will be version 7.2.3, not 7.2.1."),
      mail("o1", head("Declan <declan@hq.test>", "Office move - Merchants Quay lease", 4),
           "Rent is EUR 3,200 per month."),
      mail("o2", head("Niamh <niamh@hq.test>", "Re: Office move - Merchants Quay lease", 5),
           "The agent told me EUR 3,400 per month."),
      // a reply under the same subject whose reply headers point to a message not here
      mail("g0", head("Rosa <rosa@ls.test>", "Spring gala - venue", 3), "The spring gala is at the Meridian Hotel."),
      mail("g1", head("Kevin <kevin@audio.test>", "Gala sound - quote", 12),
           "For the spring gala we can supply two mics."),
      mail("g2", head("Kevin <kevin@audio.test>", "Re: Gala sound - quote", 19) + "\nIn-Reply-To: <never-seen@ls.test>",
           "Confirmed, we are booked."),
      // a phrase met only in one project's bodies is part of it
      mail("r1", head("Leah <leah@bp.test>", "Laval app redesign - API", 9), "I'll book the design review for Friday."),
      mail("r2", head("Leah <leah@bp.test>", "Laval app redesign - wireframes", 19),
           "The design review is now Thursday."),
      mail("q1", head("Marcus <marcus@hq.test>", "Quick question", 5), "Lunch?"),
      mail("q2", head("Niamh <niamh@hq.test>", "Re: Quick question", 5), "Sure."),
      mail("q3", head("Marcus <marcus@hq.test>", "Re: Quick question", 5), "Great."),
  };
  auto f = recognize_local(batch);
  // Keyed by project so that the order of projects doesn't matter, while the order of artifacts
  // within each one is still compared.
  std::map<std::string, std::vector<std::string>> projects;
  for (const auto& p : f.projects) projects[p.key] = p.artifacts;
  // "Office move" and "Merchants Quay lease" occur together in both subjects and give one project,
  // not two. g1 belongs to the gala through its body, and g2, which names nothing, follows it by
  // subject. "Design review" occurs in both Laval messages yet makes no project of its own, and
  // the three "Quick question" messages make none either.
  EXPECT_EQ(projects, (std::map<std::string, std::vector<std::string>>{{"strukt 7 rollout", {"s1", "s2", "s3"}},
                                                                       {"merchants quay lease", {"o1", "o2"}},
                                                                       {"spring gala", {"g0", "g1", "g2"}},
                                                                       {"laval app redesign", {"r1", "r2"}}}));
  // Reduced to pairs of values, without regard to order. A set also folds equal pairs, so this
  // checks which contradictions are found and not how often.
  std::set<std::pair<std::string, std::string>> conflicts;
  for (const auto& c : f.conflicts) conflicts.insert({c.standing.value, c.contradicting.value});
  // Values are compared in a normal form: "EUR 3,200 per month" loses its comma. s3 mentions 7.2.1
  // again while denying it, and the pair still has 7.2.1 as the standing value and 7.2.3 as the
  // new one. The changed day of the design review adds no pair.
  EXPECT_EQ(conflicts, (std::set<std::pair<std::string, std::string>>{{"7.2.1", "7.2.3"},
                                                                      {"EUR 3200 per month", "EUR 3400 per month"}}));
}

TEST(Pipeline, NumericDatesAreReadInTheMailboxsOrder) {
  // Returns "none" when no commitment is found, which keeps that apart from a commitment whose due
  // date is empty. Reading the front one is enough, because d1 holds the one promise in either
  // batch.
  auto deadline_of = [](const std::vector<Artifact>& batch) {
    auto f = recognize_local(batch);
    return f.commitments.empty() ? std::string("none") : f.commitments.front().due_date;
  };
  auto promise = mail(
      "d1", "From: Ann <ann@firm.co.uk>\nTo: bob@firm.co.uk\nSubject: report\nDate: Mon, 04 Mar 2024 09:00:00 +0000",
      "I'll send the report by 5/4.");
  // Alone it could be either; the British sender's offset and a day-first date decide.
  auto british =
      mail("d2", "From: Bob <bob@firm.co.uk>\nTo: ann@firm.co.uk\nSubject: rota\nDate: Mon, 04 Mar 2024 10:00:00 +0000",
           "The rota changed on 28/2.");
  // 2/28 and 2/29 can only be month first, as there is no month 28 or 29; 2024 has a 29 February,
  // so both are real dates.
  auto american =
      mail("d3", "From: Cy <cy@firm.com>\nTo: ann@firm.co.uk\nSubject: rota\nDate: Mon, 04 Mar 2024 10:00:00 -0800",
           "The rota changed on 2/28 and 2/29.");
  // The same promise gets two different deadlines depending on the message read with it: 5/4 is 5
  // April beside the rota of 28/2 and 4 May beside that of 2/28. The order is thus settled for the
  // batch, and a change that dates each message by itself would break one of the two.
  EXPECT_EQ(deadline_of({promise, british}), "2024-04-05");
  EXPECT_EQ(deadline_of({promise, american}), "2024-05-04");
}

TEST(Pipeline, RelativeDeadlinesCountFromTheSendDateTheAppWrites) {
  // The app writes the send time in UTC with the zone unknown ("-0000"), after the subject.
  auto due = [](const std::string& head) {
    auto f = recognize_local({mail("w1", head, "I'll send the signed lease by Friday.")});
    // As above, "none" means that no promise was found and an empty string that one was found
    // without a date.
    return f.commitments.empty() ? std::string("none") : f.commitments.front().due_date;
  };
  // The "-0000" offset must not make the date unusable: from Tuesday 5 March, Friday is the 8th.
  EXPECT_EQ(due("From: ann@firm.test\nTo: bob@firm.test\nSubject: lease\nDate: Tue, 05 Mar 2024 09:00:00 -0000"),
            "2024-03-08");
  // Without a Date header there is nothing to count "Friday" from. The promise is still reported,
  // with an empty due date and not a guess based on the current day.
  EXPECT_EQ(due("From: ann@firm.test\nTo: bob@firm.test\nSubject: lease"), "");
}

TEST(Pipeline, EachCallAnalysesOnlyTheNewArtifactsAndAnswersWhatTheyAdd) {
  std::vector<Artifact> batch = {
      mail("i1",
           "From: Gary <gary@bl.test>\nTo: priya@tw.test\nSubject: Taproom expansion\nDate: Mon, 26 Feb 2024 09:00:00 "
           "-0800",
           "Our estimate for the taproom expansion comes to $48,500. I'll send the list by Friday."),
  };
  // The Recognizer keeps what it has read between calls, so the steps below depend on their order
  // and on sharing this one object.
  Recognizer r;
  auto first = r.recognize(batch);
  EXPECT_EQ(r.analysed_last(), 1u);
  EXPECT_EQ(first.commitments.size(), 1u);
  EXPECT_TRUE(first.projects.empty());  // one message is not yet a project
  EXPECT_TRUE(first.facts.empty());     // and its facts wait for one

  // The very same batch again: the artifact is recognised as already read, nothing is analysed and
  // the answer is empty, so a caller that adds up answers doesn't count anything twice.
  auto again = r.recognize(batch);
  EXPECT_EQ(r.analysed_last(), 0u);
  EXPECT_TRUE(again.people.empty() && again.commitments.empty() && again.facts.empty() && again.projects.empty());

  // The batch grows and is passed whole; the Recognizer itself finds that i2 is the new part. The
  // changed subject, with ": revised" after the name, still belongs to the same project.
  batch.push_back(mail("i2",
                       "From: Gary <gary@bl.test>\nTo: priya@tw.test\nSubject: Taproom expansion: revised\nDate: Tue, "
                       "05 Mar 2024 09:00:00 -0800",
                       "The revised estimate for the taproom expansion is $52,300."));
  auto second = r.recognize(batch);
  EXPECT_EQ(r.analysed_last(), 1u);
  ASSERT_EQ(second.projects.size(), 1u);
  EXPECT_EQ(second.projects[0].artifacts, (std::vector<std::string>{"i1", "i2"}));
  // The two facts are the estimates of $48,500 from i1 and $52,300 from i2. The first was held
  // back by the earlier call, and the two together give the conflict checked next.
  EXPECT_EQ(second.facts.size(), 2u);  // the first message's fact comes now that its project exists
  ASSERT_EQ(second.conflicts.size(), 1u);
  ASSERT_EQ(second.people.size(), 2u);  // Gary and Priya gained a message: only it is answered
  for (const auto& p : second.people) EXPECT_EQ(p.artifacts, std::vector<std::string>{"i2"}) << p.email;
  // The promise in i1 was answered by the first call and is not given again, although its message
  // now belongs to a project.
  EXPECT_TRUE(second.commitments.empty());

  // The whole batch at once gives what the two calls gave together.
  auto whole = recognize_local(batch);
  // findings() gives everything gathered over the calls so far, unlike recognize(), which answers
  // with additions. It is read here, before the next call starts over with another batch.
  auto kept = r.findings();
  EXPECT_EQ(whole.people.size(), kept.people.size());
  EXPECT_EQ(whole.facts.size(), kept.facts.size());
  EXPECT_EQ(whole.conflicts.size(), kept.conflicts.size());
  EXPECT_EQ(whole.commitments.size(), kept.commitments.size());

  // Another batch altogether is recognised afresh.
  std::vector<Artifact> other = {batch[1]};
  // The text is that of i2 and just the ref differs, yet the message counts as new. None of the
  // earlier messages is in this batch under its old ref.
  other[0].ref = "x1";
  auto fresh = r.recognize(other);
  EXPECT_EQ(r.analysed_last(), 1u);
  // Gary and Priya are answered again although the earlier calls had reported them, which shows
  // that the old state no longer holds anything back.
  EXPECT_EQ(fresh.people.size(), 2u);
}

TEST(Pipeline, HostileMessagesOfAMegabyteAreRecognisedToTheEnd) {
  // This block already ends in the blank line, so the bodies are appended directly and mail() is
  // not used; it would add a second one.
  const std::string head =
      "From: Sender <sender@hostile.test>\nTo: priya@tw.test\nSubject: x\nDate: Mon, 4 Mar 2024 10:00:00 -0800\n\n";
  // Repeats the unit until the text has at least 2^20 bytes, going past that by less than one
  // unit. The unit must not be empty, or the loop would not end.
  auto repeat = [](const std::string& unit) {
    std::string s;
    while (s.size() < (1u << 20)) s += unit;
    return s;
  };
  struct Case {
    std::string name;
    std::string body;
  };
  // Each body repeats one pattern that a step of the reading looks for, such as digits, quote
  // marks, attribution lines, embedded headers or encoded words. Some are a single line of a
  // megabyte and others many short lines, since a scan that restarts at each position or each line
  // suffers from different shapes.
  const std::vector<Case> cases = {
      {"dots", std::string(1u << 20, '.')},
      {"dots in lines", repeat(std::string(997, '.') + "\n")},
      {"digits", std::string(1u << 20, '7')},
      {"numbers and separators", repeat("1.2.3/4:5,6-7 ")},
      {"quoting marks", repeat(std::string(60, '>') + " On Mon, Gary <g@x.test> wrote:\n")},
      {"one long line of quoting marks", std::string(1u << 20, '>')},
      {"attributions", repeat("On Mon, Feb 26, 2024 at 9:12 AM Gary <g@x.test> wrote:\n")},
      {"headers in the body", repeat("From: a@b.test\nSent: Monday\n-----Original Message-----\n")},
      {"promises", repeat("I'll send the report by Friday, 3/12 at 10 am for $1,200 per case, not 12 kegs. ")},
      {"relative dates", repeat("first thing first thing EOD EOD the the the end of the end of ")},
      {"encoded words", repeat("=?=?UTF-8?Q?=?=")},
      {"at signs and brackets", repeat("<<<@@@>>> \"\"\" ((( ,,, ;;; ")},
  };
  for (const auto& c : cases) {
    // Reaching the checks at all is the main result: a crash, an endless loop or a scan whose cost
    // grows with the square of the length would show up in this call.
    auto f = recognize_local({{"h1", "hostile", head + c.body}});
    EXPECT_LE(f.people.size(), 3u) << c.name;  // the sender, the owner, and at most one quoted author
    for (const auto& fact : f.facts) EXPECT_FALSE(fact.quote.empty()) << c.name;
    // The "promises" body has no line break, so the line around a promise is a megabyte long. The
    // quote must be cut to a bounded piece of it.
    for (const auto& cm : f.commitments) EXPECT_LE(cm.quote.size(), 4096u) << c.name;
  }
}

// A conflict needs one subject's value stated twice by people; values a sentence
// enumerates or compares, program output and copied news are not statements.
TEST(Pipeline, ConflictsNeedTwoStatementsNotEnumerationsOutputOrNewsCopy) {
  // The two messages come from different people, a day apart and under one subject, so a
  // difference between their values can count as a later person contradicting an earlier one.
  const std::string first =
      "From: Gary Novak <gary@bl.test>\nTo: priya@tw.test\nSubject: Taproom expansion\nDate: Mon, 04 Mar 2024 "
      "09:00:00 -0800";
  const std::string second =
      "From: Priya Raman <priya@tw.test>\nTo: gary@bl.test\nSubject: Re: Taproom expansion\nDate: Tue, 05 Mar 2024 "
      "09:00:00 -0800";
  struct Case {
    const char* why;
    std::string one;
    std::string two;
    std::size_t conflicts;
  };
  // The cases that expect 0 still hold differing values, so they fail if the filter for their kind
  // is lost. With 2.1.0 in the first message, a second that says 2.2.0 conflicts, but one that
  // lists 2.2.0, 2.3.0 and 2.4.0 does not, because no single value is its statement. Likewise
  // "March 21 or March 28" settles on neither date.
  const std::vector<Case> cases = {
      {"a real change of the opening date", "For the Taproom expansion, the opening date is March 14.",
       "For the Taproom expansion, the opening date is March 21.", 1},
      {"one sentence compares two values", "For the Taproom expansion, the opening date is March 14.",
       "For the Taproom expansion, the opening date is March 21 or March 28 (March 21 (March 28)).", 0},
      {"program output", "For the Taproom expansion, the opening date is March 14.",
       "For the Taproom expansion: 18:19:03 {opening date March 21} | done", 0},
      {"a header-like line", "Version: 5.7.1 of the Taproom expansion app.",
       "Version: 5.1.1 of the Taproom expansion app.", 0},
      {"a changed version", "The Taproom expansion app runs version 2.1.0.",
       "The Taproom expansion app now runs version 2.2.0.", 1},
      {"one subject listed with many values", "The Taproom expansion app runs version 2.1.0.",
       "The Taproom expansion app runs version 2.2.0.\nThe Taproom expansion app runs version 2.3.0.\nThe Taproom "
       "expansion app runs version 2.4.0.",
       0},
      {"a network address is no version", "The Taproom expansion app runs version 2.1.0.",
       "The Taproom expansion app runs version 192.16.202.11.", 0},
  };
  for (const auto& c : cases) {
    // The third message names the project without giving a value, so the count depends on the
    // first two alone.
    auto f =
        recognize_local({mail("c1", first, c.one), mail("c2", second, c.two), mail("c3", first, "Taproom expansion.")});
    EXPECT_EQ(f.conflicts.size(), c.conflicts) << c.why;
  }
}

// A list's threads are conversations of their own: values are compared within a thread,
// and the later message by date contradicts the earlier whatever the order of reading.
TEST(Pipeline, ListConflictsStayInTheirThreadAndTheLaterMessageContradicts) {
  // Ends with a newline because post() puts it in the middle of the header block, before the
  // Subject line.
  const std::string list_headers = "To: dev@lists.proj.test\nList-Id: <dev.lists.proj.test>\nPrecedence: list\n";
  // The date line has no newline of its own, so the extra headers have to begin with one; without
  // it they would run into the date.
  auto post = [&](std::string ref, std::string from, std::string subject, std::string date, std::string extra,
                  std::string body) {
    return mail(ref, "From: " + from + "\n" + list_headers + "Subject: " + subject + "\nDate: " + date + extra, body);
  };
  // Shared by both halves of the test: it is the ID of Ann's message, and the In-Reply-To of r2
  // names it. In the first half no message refers to it, which leaves t1 and t2 in separate
  // threads.
  const std::string a1 = "Message-ID: <a1@proj.test>";
  // two threads about the same release, each with its own value
  auto f = recognize_local({
      post("t1", "Ann Bell <ann@proj.test>", "Foobar release plan", "Mon, 04 Mar 2024 09:00:00 -0000", "\n" + a1,
           "The Foobar release date is March 14."),
      post("t2", "Cal Dunn <cal@other.test>", "Foobar packaging", "Tue, 05 Mar 2024 09:00:00 -0000",
           "\nMessage-ID: <b1@other.test>", "The Foobar release date is March 21."),
  });
  EXPECT_EQ(f.conflicts.size(), 0u) << "values of two threads are not compared";

  // one thread, read newest first
  f = recognize_local({
      post("r2", "Cal Dunn <cal@other.test>", "Re: Foobar release plan", "Tue, 05 Mar 2024 09:00:00 -0000",
           "\nMessage-ID: <a2@other.test>\nIn-Reply-To: <a1@proj.test>", "The Foobar release date is March 21."),
      post("r1", "Ann Bell <ann@proj.test>", "Foobar release plan", "Mon, 04 Mar 2024 09:00:00 -0000", "\n" + a1,
           "The Foobar release date is March 14."),
  });
  ASSERT_EQ(f.conflicts.size(), 1u);
  // r2 comes first in the batch but is dated 5 March, and r1 is dated the 4th, so r1's value
  // stands. Going by batch position would swap the two.
  EXPECT_EQ(f.conflicts[0].standing.artifact, "r1");
  EXPECT_EQ(f.conflicts[0].contradicting.artifact, "r2");
  // The time is given in ISO form as UTC; an offset of "-0000" leaves the clock time as it is.
  EXPECT_EQ(f.conflicts[0].contradicting.written, "2024-03-05T09:00:00Z");
}

// One thread is one topic however its messages name it: a project all of whose messages
// sit in another project's thread joins it, and its dates are compared with that project's.
TEST(Pipeline, AProjectNamedAnotherWayInTheSameThreadJoinsIt) {
  // The ids go last in the header block and have no closing newline. They carry the thread: w2
  // answers w1, w3 answers w2 and w4 answers w3, so the change of subject at w3 does not break the
  // chain.
  auto msg = [](std::string ref, std::string from, std::string subject, std::string date, std::string ids,
                std::string body) {
    return mail(ref, "From: " + from + "\nTo: jo@owner.test\nSubject: " + subject + "\nDate: " + date + "\n" + ids,
                body);
  };
  auto f = recognize_local(
      {
          msg("w1", "Ann Bell <ann@studio.test>", "Harbour website relaunch", "Mon, 04 Mar 2024 09:00:00 -0000",
              "Message-ID: <w1@studio.test>", "The Harbour website relaunch goes live on March 14."),
          msg("w2", "Cal Dunn <cal@client.test>", "Re: Harbour website relaunch", "Tue, 05 Mar 2024 09:00:00 -0000",
              "Message-ID: <w2@client.test>\nIn-Reply-To: <w1@studio.test>",
              "For the Harbour website relaunch we need the Press Kit. The Press Kit launch date is March 21."),
          msg("w3", "Ann Bell <ann@studio.test>", "Press Kit launch", "Wed, 06 Mar 2024 09:00:00 -0000",
              "Message-ID: <w3@studio.test>\nIn-Reply-To: <w2@client.test>",
              "The Press Kit is ready. The Harbour website relaunch is on track."),
          msg("w4", "Cal Dunn <cal@client.test>", "Re: Press Kit launch", "Thu, 07 Mar 2024 09:00:00 -0000",
              "Message-ID: <w4@client.test>\nIn-Reply-To: <w3@studio.test>", "Thanks, the Press Kit looks good."),
      },
      Owner{{"jo@owner.test"}, "Jo"});
  std::vector<std::string> titles;
  for (const auto& p : f.projects) titles.push_back(p.title);
  // "Press Kit" is named in w2, w3 and w4, enough messages to look like a project, but all of them
  // lie in the thread that w1 began. The one remaining title is that of the thread's first
  // subject.
  EXPECT_EQ(titles, (std::vector<std::string>{"Harbour website relaunch"}));
}

// In list mail the sender's own promise counts; news copy they pass on does not.
TEST(Pipeline, ListMailPromisesAreTheSendersOwnNotNewsCopy) {
  const std::string head =
      "From: Craig Hughes <craig@deersoft.test>\nTo: exmh-users@redhat.test\nSubject: Re: sequences\nList-Id: "
      "<exmh-users.redhat.test>\nSender: exmh-users-admin@redhat.test\nDate: Mon, 02 Sep 2002 10:00:00 -0700";
  struct Case {
    const char* body;
    std::size_t commitments;
  };
  const std::vector<Case> cases = {
      {"I'll send the patch to the list by Friday.", 1},
      {"\"We will dismantle the network,\" the minister said on Monday.", 0},
      {"According to the agency, we will see the new rules by March.", 0},
  };
  for (const auto& c : cases) {
    auto f = recognize_local({mail("l1", head, c.body)});
    ASSERT_EQ(f.artifacts.size(), 1u);
    // Pins the class so that the zeros come from the sentence. List mail is distinct from the bulk
    // and automated mail tested above, which gives no commitments whatever it says.
    EXPECT_EQ(f.artifacts[0].mail_class, "list") << c.body;
    EXPECT_EQ(f.commitments.size(), c.commitments) << c.body;
  }
}

// A post to a list is a promise to the owner only when it was written to them as well: on
// real lists most promises are made to the list, nobody's business of the owner's.
TEST(Pipeline, AListPostPromisesToTheOwnerOnlyWhenWrittenToThem) {
  // Follows the recipient lines, each of which ends in its own newline, so the cases can vary To
  // and Cc without touching the list headers.
  const std::string rest =
      "Subject: Re: sequences\nList-Id: <exmh-users.redhat.test>\nSender: exmh-users-admin@redhat.test\n"
      "Date: Mon, 02 Sep 2002 10:00:00 -0700";
  const std::string from = "From: Craig Hughes <craig@deersoft.test>\n";
  struct Case {
    const char* recipients;
    bool owner_known;
    std::size_t commitments;
  };
  // The body is the same throughout, so the recipients and the known owner alone decide. Being in
  // Cc is as good as being in To. With no owner there is nobody to compare the recipients with,
  // and the promise is kept and not dropped.
  const std::vector<Case> cases = {
      {"To: exmh-users@redhat.test\n", true, 0},
      {"To: exmh-users@redhat.test\nCc: jo@owner.test\n", true, 1},
      {"To: Jo <jo@owner.test>\nCc: exmh-users@redhat.test\n", true, 1},
      {"To: exmh-users@redhat.test\n", false, 1},  // no owner named yet: as before
  };
  Owner owner;
  owner.emails = {"jo@owner.test"};
  for (const auto& c : cases) {
    // An empty Owner stands for an owner not yet named, which is different from an owner who is
    // missing from the recipients.
    auto f = recognize_local({mail("l1", from + c.recipients + rest, "I'll send the patch to the list by Friday.")},
                             c.owner_known ? owner : Owner{});
    ASSERT_EQ(f.artifacts.size(), 1u);
    EXPECT_EQ(f.artifacts[0].mail_class, "list") << c.recipients;
    EXPECT_EQ(f.commitments.size(), c.commitments) << c.recipients << " owner known: " << c.owner_known;
  }
}

}  // namespace
}  // namespace qz
