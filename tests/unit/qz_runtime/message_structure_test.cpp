// The structure stage: headers, the author's own text, quoted and forwarded parts with
// their authors and dates, and signatures kept apart.
#include <gtest/gtest.h>

#include "message.hpp"
#include "text.hpp"

namespace qz {
namespace {

// Rebuilds the text of a list of parsed lines by cutting each one's [begin, end) range out of the
// raw message, so the offsets are tested along with the grouping. Each line gets a plain "\n"
// whatever ended it in the source, which lets CRLF and LF messages be compared alike. An empty
// list gives "", and the checks for an absent signature depend on that.
std::string text_of(const std::string& raw, const std::vector<Line>& lines) {
  std::string out;
  for (const auto& l : lines) out += raw.substr(l.begin, l.end - l.begin) + "\n";
  return out;
}

// What one parsed part must look like. Kind, author and date are compared exactly, while body_has
// and signature_has are only searched for, so a case names a telling fragment and not the whole
// text. An empty signature_has is a strict demand for no signature lines at all.
struct PartWant {
  PartKind kind;
  std::string author;  // email, or the name when no address is written
  std::string date;    // "" = none known
  std::string body_has;
  std::string signature_has;  // "" = no signature
};

// Runs one table of raw messages through parse_structure and compares the parts by position. The
// own part comes first in the expected list even where the message opens with a quoted line, and
// the quoted or forwarded parts follow in the order they appear.
TEST(MessageStructure, SplitsOwnQuotedAndForwardedTextWithTheirAuthors) {
  struct Case {
    std::string name;
    std::string raw;
    std::vector<PartWant> parts;
  };
  // Shared headers for nearly all cases; they are why the own part is expected to have Priya's
  // address and 2024-02-27. The blank line at the end closes the headers, so whatever a case
  // appends starts the body. The last case leaves them out, and its author and date are therefore
  // expected to be empty.
  const std::string head =
      "From: Priya Raman <priya@tw.test>\nTo: gary@bl.test\nSubject: Re: x\nDate: Tue, 27 Feb 2024 10:03:00 -0800\n\n";
  // The expected number of parts is itself a check. In the inline-answers case the two replies
  // must merge into a single own part while the two quoted questions stay separate, giving three
  // parts. Likewise the forward inside a quote must be a second quoted part with its own author
  // and date, not a forwarded one.
  const std::vector<Case> cases = {
      {"quoted with an attribution over two lines",
       head + "Sounds good.\n\nPriya\n\nOn Mon, Feb 26, 2024 at 9:12 AM Novak, Gary <gary@bl.test>\nwrote:\n> I'll "
              "send the list by Friday.\n>\n> Gary\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "Sounds good.", "Priya"},
        {PartKind::quoted, "gary@bl.test", "2024-02-26", "I'll send the list by Friday.", "Gary"}}},
      {"German attribution, author after the verb",
       head + "Danke.\n\nAm 28.02.2024 um 14:20 schrieb Katrin Vogel <k.vogel@kw.test>:\n> We will send the checklist "
              "until Friday.\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "Danke.", ""},
        {PartKind::quoted, "k.vogel@kw.test", "2024-02-28", "We will send the checklist", ""}}},
      {"Outlook's original message with From and Sent",
       head + "Yes, it meets the code.\n\nShawna Pruitt\nEstimator\n\n-----Original Message-----\nFrom: Priya Raman "
              "<priya@tw.test>\nSent: Tuesday, February 27, 2024 10:03 AM\nTo: Novak, Gary <gary@bl.test>\nSubject: "
              "Re: x\n\nI'll get you the contract by end of next week.\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "Yes, it meets the code.", "Estimator"},
        {PartKind::quoted, "priya@tw.test", "2024-02-27", "I'll get you the contract", ""}}},
      {"a rule of underscores before the reply header",
       head + "On Monday.\n\n________________________________\nFrom: Gary Novak <gary@bl.test>\nSent: Tuesday, March "
              "26, 2024 4:55 PM\nSubject: punch list\n\nCan you come back?\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "On Monday.", ""},
        {PartKind::quoted, "gary@bl.test", "2024-03-26", "Can you come back?", ""}}},
      {"a Dutch closing starts the signature",
       head + "09:30 is fine. The build will be version 7.2.3.\n\nMet vriendelijke groet,\nPieter de Vries\nStrukt "
              "Software B.V.\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "version 7.2.3.", "Strukt Software B.V."}}},
      {"a signature on one line, its parts between bars",
       head + "The costumes will be delivered on March 20.\n\nAna Silva | Owner | Thread & Needle Costumes | (617) "
              "555-0134\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "delivered on March 20.", "Thread & Needle Costumes"}}},
      {"a one-line signature ending in a legal form's period",
       head +
           "We'll deliver the wireframes within 10 business days.\n\nLeah Cho | Founder | Bright Pixel Studio Inc.\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "within 10 business days.", "Bright Pixel Studio Inc."}}},
      {"a forwarded message keeps its sender and date",
       head + "FYI, see below.\n\n---------- Forwarded message ---------\nFrom: Sal Romero <sal@bbq.test>\nDate: Tue, "
              "Mar 5, 2024 at 3:12 PM\nSubject: booking\nTo: Dana <dana@tw.test>\n\nI'll send the invoice next "
              "week.\n\nSal Romero\nSmokestack BBQ\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "FYI, see below.", ""},
        {PartKind::forwarded, "sal@bbq.test", "2024-03-05", "I'll send the invoice next week.", "Smokestack BBQ"}}},
      {"Apple's forward with a quoted display name",
       head + "Can you look at this?\n\nBegin forwarded message:\n\nFrom: \"Walsh, Annie\" <annie@hops.test>\nSubject: "
              "contract\nDate: March 21, 2024 at 11:04:33 AM PDT\nTo: Marcus <m@tw.test>\n\nI will hold this "
              "allocation until April 15.\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "Can you look at this?", ""},
        {PartKind::forwarded, "annie@hops.test", "2024-03-21", "I will hold this allocation", ""}}},
      {"a reply inside a quote, and a forward inside a quote, stay quoted",
       head +
           "Agreed.\n\n> Can you look at this?\n>\n> Begin forwarded message:\n>\n> From: Annie Walsh "
           "<annie@hops.test>\n> Date: March 21, 2024 at 11:04 AM\n> Subject: c\n>\n> I will hold it until April 15.\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "Agreed.", ""},
        {PartKind::quoted, "", "", "Can you look at this?", ""},
        {PartKind::quoted, "annie@hops.test", "2024-03-21", "I will hold it until April 15.", ""}}},
      {"inline answers between quoted lines are the writer's own",
       head + "> Is the room booked?\nYes, Hall B.\n> And the caterer?\nI'll call them today.\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "I'll call them today.", ""},
        {PartKind::quoted, "", "", "Is the room booked?", ""},
        {PartKind::quoted, "", "", "And the caterer?", ""}}},
      {"quoted lines marked with the quoted writer's initials",
       head + "Dan Quinn wrote:\n\nDQ> It must be horrible being a dial-up user.\nDQ> \n\nI'll take a look at it.\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "I'll take a look at it.", ""},
        {PartKind::quoted, "Dan Quinn", "", "It must be horrible", ""}}},
      {"a signature after the dashes, with its disclaimer",
       head + "We'll sign on Monday.\n\n--\nThis email is confidential. Cascade will not accept liability.\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "We'll sign on Monday.", "will not accept liability"}}},
      {"a sign-off just above the dashes belongs to the signature",
       head + "Here are the concepts.\n\nCheers,\nOliver\n--\nOliver Tan\nDesigner, Foxglove Studio\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "Here are the concepts.", "Designer, Foxglove Studio"}}},
      {"a sentence that opens with thanks is not a sign-off",
       head + "Thanks! I'll send it today.\n\nPriya\n",
       {{PartKind::own, "priya@tw.test", "2024-02-27", "Thanks! I'll send it today.", "Priya"}}},
      {"no headers at all: the whole text is the body",
       "Hi,\n\nThe launch is on 3 June.\n\nAnn Bell",
       {{PartKind::own, "", "", "The launch is on 3 June.", "Ann Bell"}}},
  };
  for (const auto& c : cases) {
    auto m = parse_structure(c.raw);
    // Fatal on purpose: the loop below indexes m.parts by the expected count, so a shorter result
    // would be read past its end.
    ASSERT_EQ(m.parts.size(), c.parts.size()) << c.name;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const auto& got = m.parts[i];
      const auto& want = c.parts[i];
      EXPECT_EQ(got.kind, want.kind) << c.name << " part " << i;
      std::string author = got.author ? (got.author->email.empty() ? got.author->name : got.author->email) : "";
      EXPECT_EQ(author, want.author) << c.name << " part " << i;
      // Only the calendar day is compared; the hour written in an attribution or a Sent line does
      // not matter here. An unknown date becomes "".
      EXPECT_EQ(got.date ? got.date->iso() : "", want.date) << c.name << " part " << i;
      EXPECT_NE(text_of(c.raw, got.body).find(want.body_has), std::string::npos)
          << c.name << " part " << i << ": " << text_of(c.raw, got.body);
      auto sig = text_of(c.raw, got.signature);
      // An empty expectation needs its own branch, because searching for "" succeeds in any text
      // and would let an unexpected signature pass.
      if (want.signature_has.empty()) {
        EXPECT_EQ(sig, "") << c.name << " part " << i;
      } else {
        EXPECT_NE(sig.find(want.signature_has), std::string::npos) << c.name << " part " << i << ": " << sig;
      }
      // what a part quotes never leaks into the part's own words
      if (i == 0 && c.parts.size() > 1) {
        // Part 0 is the writer's own text and part 1 the first one quoted or forwarded. In the
        // inline-answers case, for example, the own body must not contain "Is the room booked?".
        // The size condition also keeps c.parts[1] from being read in cases with a single part.
        EXPECT_EQ(text_of(c.raw, got.body).find(c.parts[1].body_has), std::string::npos) << c.name;
      }
    }
  }
}

TEST(MessageStructure, ReadsHeadersInTheirFoldedEncodedAndCrlfForms) {
  // One message that combines the awkward header forms: Q and B encoded words, a To list folded
  // onto a second line, a comma inside both a quoted and an unquoted name, a semicolon as
  // separator, and a name given in parentheses after the address.
  std::string raw =
      "From: =?UTF-8?Q?In=C3=A8s_Moreau?= <Ines@Foxglove.test>\r\n"
      "To: \"Park, Helen\" <helen@cb.test>,\r\n"
      " Dobbs, Ray <rdobbs@sales.cb.test>; maya@gmail.com (Maya Okafor)\r\n"
      "Subject: =?utf-8?B?TGFiZWwgcmVkZXNpZ24=?=\r\n"
      "Date: Thu, 22 Feb 2024 17:05:00 +0000\r\n"
      "Message-ID: <fx-1@foxglove.test>\r\n"
      "In-Reply-To: <a@b.test>\r\n"
      "References: <z@b.test> <a@b.test>\r\n"
      "Auto-Submitted: no\r\n"
      "\r\n"
      "Body.\r\n";
  auto m = parse_structure(raw);
  ASSERT_EQ(m.headers.from.size(), 1u);
  EXPECT_EQ(m.headers.from[0].email, "ines@foxglove.test");
  EXPECT_EQ(m.headers.from[0].name, "Inès Moreau");
  // Three, not more: the commas in "Park, Helen" and "Dobbs, Ray" belong to the names and must not
  // split the list, while the comma after the first address and the semicolon must.
  ASSERT_EQ(m.headers.to.size(), 3u);
  EXPECT_EQ(m.headers.to[0].name, "Helen Park");
  EXPECT_EQ(m.headers.to[1].name, "Ray Dobbs");
  EXPECT_EQ(m.headers.to[1].email, "rdobbs@sales.cb.test");
  EXPECT_EQ(m.headers.to[2].name, "Maya Okafor");
  EXPECT_EQ(m.headers.subject, "Label redesign");
  ASSERT_TRUE(m.headers.date.has_value());
  EXPECT_EQ(m.headers.date->iso(), "2024-02-22");
  EXPECT_EQ(m.headers.message_id, "fx-1@foxglove.test");
  EXPECT_EQ(m.headers.references, (std::vector<std::string>{"a@b.test", "z@b.test", "a@b.test"}));
  // The header is present but its value is "no", so presence alone must not set the flag.
  EXPECT_FALSE(m.headers.auto_submitted);
  ASSERT_EQ(m.parts.size(), 1u);
  // The raw line ends in CRLF, and this exact comparison fails if the carriage return is counted
  // as part of the line.
  EXPECT_EQ(text_of(raw, m.parts[0].body), "Body.\n");
}

TEST(MessageStructure, DisplayNamesAndSubjectsAreCleaned) {
  // Pairs of raw name and expected result, with near misses beside the rules they limit. "Novak,
  // Gary" is turned round but "Smith, Jr." is not; "Prof Ann Lee" loses its title but "Dr Who"
  // keeps it. Names all in one case are recapitalised, while McAdam keeps its inner capital. A
  // bare address yields no name.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Novak, Gary", "Gary Novak"},
      {"\"Walsh, Annie\"", "Annie Walsh"},
      {"HELEN PARK", "Helen Park"},
      {"ALBRECHT, Jonas", "Jonas Albrecht"},
      {"dana whitfield", "Dana Whitfield"},
      {"Dana Whitfield (via Calendar)", "Dana Whitfield"},
      {"Smith, Jr.", "Smith, Jr."},
      {"priya@tw.test", ""},
      {"McAdam, Sean", "Sean McAdam"},
      {"\"O'Brien \\\"Ob\\\" Kate\"", "O'Brien \"Ob\" Kate"},
      {"\"Dr. Priti Shah\"", "Priti Shah"},
      {"Prof Ann Lee", "Ann Lee"},
      {"Dr Who", "Dr Who"},
  };
  for (const auto& [raw, want] : names) EXPECT_EQ(clean_display_name(raw), want) << raw;
  // Prefixes can be stacked, numbered, in another language or a bracketed tag, and all of them
  // must go: "RE[2]: AW: WG: Canning line" leaves "Canning line". The last pair shows that a word
  // before a colon is not enough to count as a prefix.
  const std::vector<std::pair<std::string, std::string>> subjects = {
      {"Re: Fwd: Taproom expansion", "Taproom expansion"},
      {"RE[2]: AW: WG: Canning line", "Canning line"},
      {"[Copper Kettle] Exhibitor packet", "Exhibitor packet"},
      {"Automatic reply: Re: Distribution agreement", "Distribution agreement"},
      {"Subject: with a colon later", "Subject: with a colon later"},
  };
  for (const auto& [raw, want] : subjects) EXPECT_EQ(strip_subject_prefixes(raw), want) << raw;
}

// In all three texts a single capital letter and a period are followed by a capitalised word, so
// that pattern alone cannot decide. "Studio B." and "Plan A." must end a sentence; "Robert J."
// must not.
TEST(Sentences, EndAfterALetterNamingAPlaceButNotAfterAnInitial) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Rehearsals start March 17 in Studio B. The cast is 12 actors.",
       {"Rehearsals start March 17 in Studio B.", "The cast is 12 actors."}},
      {"We go with Plan A. It is cheaper.", {"We go with Plan A.", "It is cheaper."}},
      {"Ask Robert J. Hale about it. He knows.", {"Ask Robert J. Hale about it.", "He knows."}},
  };
  for (const auto& [text_in, want] : cases) {
    std::vector<std::string> got;
    // split_sentences returns begin and end offsets into the input. Trimming each slice leaves the
    // test indifferent to which sentence the space between two of them is counted in.
    for (auto [b, e] : text::split_sentences(text_in))
      got.emplace_back(text::trim(std::string_view(text_in).substr(b, e - b)));
    EXPECT_EQ(got, want) << text_in;
  }
}

}  // namespace
}  // namespace qz
