// What a message is, from its headers, the mailbox's labels and its own wording; and
// what each class lets recognition take from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_class.hpp"
#include "message.hpp"
#include "recognizer.hpp"

namespace qz {
namespace {

// Joins the lines of the first part's body; text in later parts is left out. Each line is a pair
// of offsets into raw, so raw must be the same string that m was parsed from.
std::string own_text(const std::string& raw, const MessageStructure& m) {
  std::string own;
  for (const auto& l : m.parts.front().body) own += raw.substr(l.begin, l.end - l.begin) + "\n";
  return own;
}

// Parses the structure first, then gives classify_mail the headers, the first part's wording and
// the owner. recognize_local isn't involved, so a failure in the table below lies in parsing or
// classifying.
MailClass class_of(const std::string& raw, const Owner& owner) {
  auto m = parse_structure(raw);
  return classify_mail(m.headers, own_text(raw, m), owner);
}

TEST(MailClass, HeadersLabelsAndWordingDecideTheClass) {
  // An Owner without addresses, for cases that headers, labels or wording settle on their own.
  const Owner nobody;
  // The address matters where a case turns on who wrote the mail or whom it is addressed to; the
  // jo-lists sub-address, for example, counts as jo.
  const Owner jo{{"jo@owner.test"}, "Jo"};
  struct Case {
    // Printed with a failure, so it should tell its case apart from the others.
    const char* why;
    std::string raw;
    // A reference, so the Owner objects must outlive the table; both are declared ahead of it.
    const Owner& owner;
    MailClass expected;
  };
  // Several cases are near neighbours that must land in different classes. Being out of the office
  // "until Monday" with no email access is an auto-reply, while being out "on Friday" is ordinary
  // mail. HTML marketing is spam from a free-mail sender but bulk from a company's address. Mail
  // without recipients is list mail when its subject carries a [tag], and the sales pitch without
  // one is spam. List headers don't settle the class by themselves: a mailing sent to each reader
  // is bulk, and advertising wording can still make it spam. After changing a rule, look at both
  // neighbours.
  const std::vector<Case> cases = {
      {"a colleague writes", "From: Gary <g@bl.test>\nTo: jo@owner.test\nSubject: estimate\n\nI'll send it by Friday.",
       jo, MailClass::personal},
      {"the owner writes", "From: Jo <jo@owner.test>\nTo: g@bl.test\nSubject: estimate\n\nI'll send it by Friday.", jo,
       MailClass::personal},
      {"auto-submitted",
       "From: Jonas <j@kw.test>\nSubject: x\nAuto-Submitted: auto-replied\n\nI will reply on my return.", nobody,
       MailClass::automated},
      {"out-of-office subject", "From: Helen <helen@cb.test>\nSubject: Automatic reply: Re: draft\n\nI'll respond.",
       nobody, MailClass::automated},
      {"out-of-office wording",
       "From: Helen <helen@cb.test>\nSubject: Re: draft\n\nI'm out of the office until Monday, 3/11 with no access to "
       "email.",
       nobody, MailClass::automated},
      {"a receipt", "From: Orders <orders@np.test>\nSubject: Order received\n\nThis is an automated message.", nobody,
       MailClass::automated},
      {"a bounce", "From: Mail Delivery Subsystem <MAILER-DAEMON@mx.test>\nSubject: Undelivered Mail\n\nSorry.", nobody,
       MailClass::automated},
      {"out of the office on a day is not an auto-reply",
       "From: Dana <dana@tw.test>\nTo: jo@owner.test\nSubject: staffing\n\nI'll be out of the office on Friday, so "
       "I'll post the rota today.",
       jo, MailClass::personal},
      {"a post to the organisation's own list",
       "From: Sam Patel <sam@fe.co.uk>\nSubject: [All staff] kick-off\nList-Id: All staff "
       "<all-staff.fe.co.uk>\nPrecedence: list\n\nI'll circulate the schedule by Wednesday.",
       nobody, MailClass::list},
      {"a post to a discussion list (To is the list its unsubscribe address names)",
       "From: Stewart Smith <stewart@ee.ed.ac.uk>\nTo: teana@groups.test\nSubject: Re: [teana] carbonara\n"
       "List-Unsubscribe: <mailto:teana-unsubscribe@groups.test>\nPrecedence: bulk\n\nI'll post my recipe tonight.",
       nobody, MailClass::list},
      {"a post whose Sender is the list's machinery",
       "From: Craig <craig@deersoft.test>\nTo: exmh-users@redhat.test\nSubject: Re: sequences\nList-Id: "
       "<exmh-users.redhat.test>\nSender: exmh-users-admin@redhat.test\n\nI'll try the patch.",
       nobody, MailClass::list},
      {"a person-named mailing to each reader is bulk",
       "From: Sam Patel <sam@fe.co.uk>\nTo: jo@owner.test\nSubject: offers\nList-Id: <8842.list-id.mailer.test>\n\n"
       "We'll send more offers.",
       jo, MailClass::bulk},
      {"a newsletter from a role address",
       "From: Ledgerly <welcome@ledgerly.test>\nTo: jo@owner.test\nSubject: ready\nList-Unsubscribe: "
       "<https://x.test/u>\n\nWe'll remind you.",
       jo, MailClass::bulk},
      {"Precedence bulk from an events address",
       "From: Team <events@fest.test>\nSubject: packet\nPrecedence: bulk\n\nWe will mail the wristbands.", nobody,
       MailClass::bulk},
      {"Gmail's promotions label",
       "From: Ann <ann@shop.test>\nTo: jo@owner.test\nSubject: hi\nX-Gmail-Labels: "
       "INBOX, CATEGORY_PROMOTIONS\n\nI'll see you there.",
       jo, MailClass::bulk},
      {"Gmail's updates label", "From: Ann <ann@shop.test>\nSubject: hi\nX-Gmail-Labels: CATEGORY_UPDATES\n\nDone.",
       nobody, MailClass::automated},
      {"Gmail's forums label makes a person's post list mail",
       "From: Ann <ann@shop.test>\nTo: forum@groups.test\nReply-To: forum@groups.test\nSubject: hi\nX-Gmail-Labels: "
       "INBOX, CATEGORY_FORUMS\n\nI'll bring the map.",
       nobody, MailClass::list},
      {"Gmail's spam label", "From: Ann <ann@shop.test>\nSubject: hi\nX-Gmail-Labels: SPAM\n\nHello.", nobody,
       MailClass::spam},
      {"undisclosed recipients and removal wording",
       "From: Best Deals <deals4u@mailer.test>\nTo: undisclosed-recipients:;\nSubject: Lowest rates ever\n\nTo be "
       "removed from our list reply with REMOVE.",
       nobody, MailClass::spam},
      {"mass-mailing wording to someone else",
       "From: John <john8812@isp.test>\nTo: someone@else.test\nSubject: Make money fast!!\n\nDear Friend, click here "
       "to earn $5,000 a week. This is not spam.",
       jo, MailClass::spam},
      {"HTML-only marketing from a free-mail sender",
       "From: Offers <x7offers@yahoo.com>\nTo: jo@owner.test\nSubject: your savings\n\n<html><body><table><tr><td>"
       "<font size=3>Special offer</font> click here</td></tr></table></body></html>",
       jo, MailClass::spam},
      {"a company's HTML newsletter to the owner is bulk",
       "From: Brightline <hello@brightline.test>\nTo: jo@owner.test\nSubject: spring news\n\n<html><body><table><tr>"
       "<td><font size=3>Our spring catalogue</font> click here</td></tr></table></body></html>",
       jo, MailClass::bulk},
      {"spam with list headers still spam",
       "From: Kim <kim@promo.test>\nTo: jo@owner.test\nSubject: FREE CASH GRANTS FOR YOU\nList-Unsubscribe: "
       "<mailto:u@promo.test>\n\nDear friend, act now: 100% free, no obligation. Click here.",
       jo, MailClass::spam},
      {"a list that hides its address: no recipients, its tag on the subject",
       "From: Skip <skip@pobox.com>\nTo: \nSubject: [Spambayes] can't write to CVS\n\nI'm unable to write to the "
       "repository. Any thoughts?",
       jo, MailClass::list},
      {"no recipients and no tag is still a mass mailing",
       "From: Deals <d@promo.test>\nTo: \nSubject: Lowest rates ever!!\n\nClick here to save up to 50%.", jo,
       MailClass::spam},
      {"a reply to the owner copied to a list is list mail",
       "From: Theo <felicity@kluge.test>\nTo: jo@owner.test\nCc: mark@mlucas.test, sa-talk@lists.sf.test\nSubject: "
       "Re: FAQ\n\nHey, look at that!",
       jo, MailClass::list},
      {"advertising posted to a list is spam",
       "From: emailharvest@email.com\nTo: melbwireless@wireless.test\nSubject: [MLB-WIRELESS] ADV: Harvest lots of "
       "addresses\nPrecedence: list\nSender: owner-melbwireless@wireless.test\n\nDear melbwireless, want to harvest "
       "a lot of email addresses? Click here.",
       jo, MailClass::spam},
      {"mail to the owner's sub-address is to the owner",
       "From: Gary <g@bl.test>\nTo: jo-lists@owner.test\nSubject: estimate\n\nI'll send it by Friday.", jo,
       MailClass::personal},
  };
  for (const auto& c : cases) {
    // Compares names, not MailClass values, so a mismatch prints readable words such as "bulk" and
    // "spam". EXPECT keeps the loop going through the remaining cases.
    EXPECT_EQ(mail_class_name(class_of(c.raw, c.owner)), mail_class_name(c.expected)) << c.why;
  }
}

// The ref doubles as the second field, since these tests have no use for a separate one.
Artifact mail(const std::string& ref, const std::string& raw) { return {ref, ref, raw}; }

// Only personal and list mail speaks for people; the class is on the artifact's finding.
TEST(MailClass, OnlyPersonalAndListMailYieldPeopleAndCommitments) {
  const Owner jo{{"jo@owner.test"}, "Jo"};
  // The three messages each hold a first-person promise due by Friday, so the promise alone can't
  // explain the outcome. What differs is the setting: a1 is written to the owner by a person, a2
  // has mass-mailing phrases and several recipients, and a3 comes from a role address with a
  // List-Unsubscribe header.
  std::vector<Artifact> batch = {
      mail("a1",
           "From: Gary Novak <gary@brightline.test>\nTo: jo@owner.test\nSubject: estimate\nDate: Mon, 4 Mar 2024 "
           "10:00:00 -0800\n\nI'll send the revised estimate by Friday."),
      mail("a2",
           "From: Best Deals <john8812@isp.test>\nTo: a@x.test, b@y.test, c@z.test\nSubject: Make money fast!!\nDate: "
           "Mon, 4 Mar 2024 10:00:00 -0800\n\nDear Friend, I will send you the guide by Friday. Click here to be "
           "removed."),
      mail("a3",
           "From: Ledgerly <welcome@ledgerly.test>\nTo: jo@owner.test\nSubject: ready\nList-Unsubscribe: "
           "<https://x.test/u>\nDate: Mon, 4 Mar 2024 10:00:00 -0800\n\nWe'll send your invoice by Friday."),
  };
  // The messages go in as one batch together with the owner, whose address is in the To line of a1
  // and a3 and must not come back as a person.
  auto f = recognize_local(batch, jo);
  // ASSERT, not EXPECT, because the indexes below would run past a shorter list. Findings are
  // expected in batch order, so artifacts[1] belongs to a2.
  ASSERT_EQ(f.artifacts.size(), 3u);
  EXPECT_EQ(f.artifacts[0].mail_class, "personal");
  EXPECT_EQ(f.artifacts[1].mail_class, "spam");
  EXPECT_EQ(f.artifacts[2].mail_class, "bulk");
  // Seven different addresses occur in the From and To headers, and one must remain: the sender of
  // the personal message.
  ASSERT_EQ(f.people.size(), 1u) << "the owner and a mass mailing's recipients are nobody's correspondents";
  EXPECT_EQ(f.people[0].email, "gary@brightline.test");
  ASSERT_EQ(f.commitments.size(), 1u);
  EXPECT_EQ(f.commitments[0].who_email, "gary@brightline.test");
  // Forbids one domain and doesn't fix the list, so organisations taken from the other messages
  // are free to appear.
  for (const auto& o : f.organisations) EXPECT_NE(o.domain, "isp.test") << "spam names no organisation";
}

TEST(MailClass, TheTruncatedBodyIsNotedOnTheArtifact) {
  // Called without an owner, so the default is used; ownership plays no part in this check.
  auto f = recognize_local({mail("a1",
                                 "From: Gary <gary@bl.test>\nTo: jo@owner.test\nSubject: big\nX-Orvex-Body-Truncated: "
                                 "1843200\n\nThe start of a long body.")});
  ASSERT_EQ(f.artifacts.size(), 1u);
  // The number comes from the X-Orvex-Body-Truncated header. It can't have been measured, as the
  // body in this message is one short sentence.
  EXPECT_EQ(f.artifacts[0].body_truncated, 1843200u);
}

}  // namespace
}  // namespace qz
