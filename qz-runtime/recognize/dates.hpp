#pragma once
// One normaliser for the dates and times people write: absolute forms (day-month,
// month-day, numeric with the mailbox's order, ISO, dotted European, ordinals) and
// relative ones ("tomorrow", weekday names, "end of next week", "within 10 business
// days"), resolved against the date of the message that states them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace qz {

struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
  auto operator<=>(const CivilDate&) const = default;
  long days() const;  // days since 1970-01-01
  static CivilDate from_days(long days);
  int weekday() const;  // 0 = Monday ... 6 = Sunday
  CivilDate plus_days(long n) const { return from_days(days() + n); }
  std::string iso() const;  // "2024-03-12"
  bool valid() const;
};

int days_in_month(int year, int month);

// How a mailbox writes "3/4": month first (the United States) or day first.
enum class NumericOrder { month_first, day_first };

struct DateContext {
  std::optional<CivilDate> reference;  // the date the text was written
  NumericOrder order = NumericOrder::month_first;
};

struct DateHit {
  std::size_t first = 0;  // token indices, inclusive
  std::size_t last = 0;
  int year = 0;  // as written; 0 when the text gives none
  int month = 0;
  int day = 0;
  bool relative = false;  // "tomorrow", "Friday", "the 14th": needs the reference
  std::optional<CivilDate> resolved;
  // "--03-12" without a year, "2024-03-12" with one (written or resolved).
  std::string normalised() const;
  std::string display() const;  // "12 March", "12 March 2024"
};

// The date that starts at token i, if any. `text` is what the tokens index.
std::optional<DateHit> date_at(std::string_view text, const std::vector<text::Token>& t, std::size_t i,
                               const DateContext& ctx);

// The first date in a text (used for "Sent:" lines, attributions and tests).
std::optional<DateHit> first_date(std::string_view text, const DateContext& ctx);

struct TimeHit {
  std::size_t first = 0, last = 0;
  int hour = 0, minute = 0;
  bool range = false;              // "4-9 PM", "between 8 and 10 AM"
  std::string normalised() const;  // "08:30"
};

std::optional<TimeHit> time_at(std::string_view text, const std::vector<text::Token>& t, std::size_t i);

// A deadline phrase: "by Friday", "within 10 business days", "first thing tomorrow",
// "before the board meeting", "until 22 March".
struct Deadline {
  std::size_t first = 0, last = 0;
  std::optional<CivilDate> date;  // resolved, when the phrase names a day
};

std::optional<Deadline> deadline_at(std::string_view text, const std::vector<text::Token>& t, std::size_t i,
                                    const DateContext& ctx);

// An RFC 5322 Date: header value: the calendar date as written and the UTC offset.
struct HeaderDate {
  CivilDate date;
  std::optional<int> utc_offset_minutes;
  std::string utc;  // the moment in UTC, "2024-01-01T09:00:00Z"; "" without a time of day
};
std::optional<HeaderDate> parse_header_date(std::string_view value);

// Evidence for the numeric order in a text: numeric dates that can only be read one
// way ("3/29" month first, "29/3" day first).
struct OrderEvidence {
  int month_first = 0;
  int day_first = 0;
};
OrderEvidence numeric_order_evidence(std::string_view text);

int month_named(const text::Token& t);    // 1..12, or 0
int weekday_named(std::string_view low);  // 0..6, or -1

}  // namespace qz
