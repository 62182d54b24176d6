// The date stage: absolute and relative forms resolved against the day the text was
// written, numeric dates read in the mailbox's order, times, and deadline phrases.
#include <gtest/gtest.h>

#include "dates.hpp"

namespace qz {
namespace {

// Reads fixed positions, so the string must be zero-padded YYYY-MM-DD: "2024-02-27" gives 2024, 2
// and 27.
CivilDate day(const std::string& iso) {
  return {std::stoi(iso.substr(0, 4)), std::stoi(iso.substr(5, 2)), std::stoi(iso.substr(8, 2))};
}

// The first deadline phrase in `text`, as written, and the day it names.
std::pair<std::string, std::string> deadline_in(const std::string& text, const DateContext& ctx) {
  // The parameter named text doesn't hide the namespace here, because the lookup of a name before
  // :: skips variables.
  auto t = text::tokenize(text);
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Tokens are tried from left to right and the first hit ends the search, so a later deadline
    // in the same text isn't seen.
    if (auto d = deadline_at(text, t, i, ctx)) {
      // first and last are token indexes, both inclusive, and the offsets of those tokens cut the
      // phrase out as written. A phrase that names no day, such as "by 8 AM", gives an empty
      // second half.
      return {text.substr(t[d->first].start, t[d->last].end - t[d->first].start), d->date ? d->date->iso() : ""};
    }
  }
  return {"", ""};
}

TEST(Dates, DeadlinesResolveAgainstTheDayTheyWereWritten) {
  struct Case {
    std::string text;
    std::string written;  // the message's date (a Tuesday, 27 February 2024, unless said)
    std::string phrase, resolved;
  };
  // A week ends on its Friday: from Tuesday 5 March, "next week" gives Friday 15 March. Ten
  // business days from that Tuesday skip two weekends and reach 19 March. When a weekday and a
  // date disagree, the date wins: 2/22 was a Thursday, yet "by Monday, 2/22" is 22 February. Two
  // days joined by "and" resolve to the first, while "from 4 to 6 March" is no deadline at all. A
  // day without a year goes forward, so 3 January written in December falls in the next year.
  const std::vector<Case> cases = {
      {"I'll send it on 3/31.", "2024-02-27", "on 3/31", "2024-03-31"},
      {"I'll confirm it at Thursday's meeting.", "2024-02-27", "at Thursday's", "2024-02-29"},
      {"I'll raise it before Monday's call.", "2024-02-27", "before Monday's", "2024-03-04"},
      {"The trainer will run the days on 11 and 12 March.", "2024-02-27", "on 11 and 12 March", "2024-03-11"},
      {"The trainer will run the days from 4 to 6 March.", "2024-02-27", "", ""},
      {"I'll send it by Monday, 2/22.", "2024-02-13", "by Monday, 2/22", "2024-02-22"},
      {"I'll send them first thing Monday.", "2024-03-29", "first thing Monday", "2024-04-01"},
      {"I'll send them first thing tomorrow.", "2024-03-04", "first thing tomorrow", "2024-03-05"},
      {"We'll sign by end of next week.", "2024-02-27", "by end of next week", "2024-03-08"},
      {"We'll sign by the end of the week.", "2024-02-27", "by the end of the week", "2024-03-01"},
      {"We'll ship next week.", "2024-03-05", "next week", "2024-03-15"},
      {"I'll call on Thursday the 9th.", "2024-05-02", "on Thursday the 9th", "2024-05-09"},
      {"Drawings within 10 business days.", "2024-03-05", "within 10 business days", "2024-03-19"},
      {"Drawings within two weeks.", "2024-03-05", "within two weeks", "2024-03-19"},
      {"Replies within 24 hours.", "2024-03-05", "within 24 hours", "2024-03-06"},
      {"The photos within a week of the shoot.", "2024-03-05", "within a week", ""},
      {"Delivery on 2024-03-25.", "2024-03-06", "on 2024-03-25", "2024-03-25"},
      {"Installation on 19.03.2024.", "2024-02-28", "on 19.03.2024", "2024-03-19"},
      {"I start on 26.03.", "2024-03-12", "on 26.03", "2024-03-26"},
      {"Proofs by 22 March.", "2024-03-01", "by 22 March", "2024-03-22"},
      {"Proofs by March 22nd, 2025.", "2024-03-01", "by March 22nd, 2025", "2025-03-22"},
      {"Proofs by the 21st of June.", "2024-03-01", "by the 21st of June", "2024-06-21"},
      {"Your note from Feb 26 said so; I'll answer by Friday.", "2024-03-05", "by Friday", "2024-03-08"},
      {"I'll close it by end of month.", "2024-03-14", "by end of month", "2024-03-31"},
      {"I'll share it by EOD Thursday.", "2024-02-27", "by EOD Thursday", "2024-02-29"},
      {"I'll confirm by EOD tomorrow.", "2024-02-27", "by EOD tomorrow", "2024-02-28"},
      {"I'll update the page tonight.", "2024-04-03", "tonight", "2024-04-03"},
      {"I'll be on site Thursday morning.", "2024-03-26", "Thursday morning", "2024-03-28"},
      {"Ice by 8 AM.", "2024-04-02", "by 8 AM", ""},
      {"The forklift by 7:30 AM on 3/26.", "2024-03-19", "by 7:30 AM on 3/26", "2024-03-26"},
      {"I'll send the terms before the board meeting.", "2024-01-01", "before the board meeting", ""},
      {"Until Friday, please.", "2024-02-28", "Until Friday", "2024-03-01"},
      {"It is due by Friday.", "2024-03-01", "by Friday", "2024-03-08"},  // written on a Friday: the next one
      {"Dates around New Year: by 3 January.", "2024-12-20", "by 3 January", "2025-01-03"},
  };
  for (const auto& c : cases) {
    // The cases share month-first order, yet 19.03.2024 still reads as 19 March, since there is no
    // month 19.
    DateContext ctx{day(c.written), NumericOrder::month_first};
    auto [phrase, resolved] = deadline_in(c.text, ctx);
    EXPECT_EQ(phrase, c.phrase) << c.text;
    EXPECT_EQ(resolved, c.resolved) << c.text;
  }
}

TEST(Dates, NumericDatesFollowTheMailboxOrderUnlessOnlyOneReadingIsADate) {
  struct Case {
    std::string text;
    NumericOrder order;
    std::string want;
  };
  const CivilDate written{2024, 3, 1};
  // 3/4 is the ambiguous one: 4 March month-first, 3 April day-first. 3/29 and 29/3 have one
  // possible reading, which overrides the order. A missing year is taken from the written day, and
  // a two-digit 24 means 2024. The last three look like dates but must give none.
  const std::vector<Case> cases = {
      {"on 3/4", NumericOrder::month_first, "2024-03-04"},
      {"on 3/4", NumericOrder::day_first, "2024-04-03"},
      {"on 3/29", NumericOrder::day_first, "2024-03-29"},
      {"on 29/3", NumericOrder::month_first, "2024-03-29"},
      {"on 12/31/24", NumericOrder::month_first, "2024-12-31"},
      {"on 31/12/2024", NumericOrder::month_first, "2024-12-31"},
      {"on 18.03.2024", NumericOrder::month_first, "2024-03-18"},
      {"version 2.4 ships", NumericOrder::day_first, ""},
      {"a 1/2 barrel", NumericOrder::month_first, ""},
      {"on 45 March", NumericOrder::month_first, ""},
  };
  for (const auto& c : cases) {
    auto d = first_date(c.text, DateContext{written, c.order});
    EXPECT_EQ(d ? d->normalised() : "", c.want) << c.text;
  }
  auto e = numeric_order_evidence("due 3/29, paid 4/30, moved to 12/5, and 31/3 once");
  // 3/29 and 4/30 can only be month-first and 31/3 only day-first; 12/5 fits both orders and
  // counts for neither.
  EXPECT_EQ(e.month_first, 2);
  EXPECT_EQ(e.day_first, 1);
}

TEST(Dates, WithoutADateToResolveAgainstRelativeWordsNameNoDay) {
  // A default context holds no day. The phrase is still found, but its date stays empty.
  DateContext none;
  EXPECT_EQ(deadline_in("I'll send it by Friday.", none), (std::pair<std::string, std::string>{"by Friday", ""}));
  auto d = first_date("cut-over on Saturday 10 February", none);
  ASSERT_TRUE(d.has_value());
  // Day and month are known but the year isn't, so the normalised form has a dash in the year's
  // place and display leaves it out.
  EXPECT_EQ(d->normalised(), "--02-10");
  EXPECT_EQ(d->display(), "10 February");
}

TEST(Dates, TimesAndHeaderDates) {
  struct Case {
    std::string text;
    std::string want;  // "" = no time, "range" = a range
  };
  // A bare number isn't enough for a time: "at 3pm" and "at 8:30" count, "at 8" and "room 204"
  // don't. 12 a.m. is midnight, 00:00, and hour 25 is refused.
  const std::vector<Case> cases = {
      {"at 7:00 AM", "07:00"},
      {"at 8:30", "08:30"},
      {"at 1 pm", "13:00"},
      {"at 3pm", "15:00"},
      {"at noon", "12:00"},
      {"at 12 a.m.", "00:00"},
      {"between 8 and 10 AM", "range"},
      {"4-9 PM", "range"},
      {"room 204", ""},
      {"at 25:00", ""},
      {"at 8", ""},
  };
  for (const auto& c : cases) {
    auto t = text::tokenize(c.text);
    std::string got;
    for (std::size_t i = 0; i < t.size() && got.empty(); ++i) {
      if (auto h = time_at(c.text, t, i)) got = h->range ? "range" : h->normalised();
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
  auto h = parse_header_date("Mon, 26 Feb 2024 09:12:00 -0800");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->date.iso(), "2024-02-26");
  // The offset is signed: eight hours behind UTC is -8 * 60 = -480 minutes.
  EXPECT_EQ(h->utc_offset_minutes, -480);
  // "-0000": the day is known, the sender's zone is not; "+0000" is a zone like any other.
  auto unknown_zone = parse_header_date("Thu, 29 Feb 2024 23:59:59 -0000");
  ASSERT_TRUE(unknown_zone.has_value());
  EXPECT_EQ(unknown_zone->date.iso(), "2024-02-29");
  EXPECT_FALSE(unknown_zone->utc_offset_minutes.has_value());
  EXPECT_EQ(parse_header_date("Thu, 29 Feb 2024 23:59:59 +0000")->utc_offset_minutes, 0);
  EXPECT_FALSE(parse_header_date("sometime soon").has_value());
  // Weekdays count from Monday as 0, so this Thursday is 3.
  EXPECT_EQ(CivilDate(2024, 2, 29).weekday(), 3);
  // 2024 is a leap year, so two days on from 28 February passes the 29th and lands on 1 March.
  EXPECT_EQ(CivilDate(2024, 2, 28).plus_days(2).iso(), "2024-03-01");
}

}  // namespace
}  // namespace qz
