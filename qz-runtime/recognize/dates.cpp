/*
 * Finds dates, times of day and deadline phrases in tokenized text and resolves them against a
 * reference date. Civil dates convert to and from a day count, which carries the weekday and
 * distance arithmetic. date_at tries numeric and named dates before relative phrases, and
 * deadline_at builds on date_at and time_at. A hit names its first and last token, both inclusive,
 * so a scan goes on at last + 1. Without a reference a phrase is still found, but its date stays
 * empty unless the text itself gives the year. The header date and the day-first or month-first
 * evidence are read from raw text as well.
 */
#include "dates.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace qz {
using text::Token;

// ---------------------------------------------------------------- the calendar

long CivilDate::days() const {
  // Days from civil, proleptic Gregorian (H. Hinnant's algorithm).
  int y = year - (month <= 2 ? 1 : 0);
  // Integer division truncates toward zero, so a negative year is shifted by 399 to round down:
  // year -1 gives -400 / 400 = -1, not 0.
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  // Months count from March, which puts the leap day at the end of the counted year. 1 March gives
  // 2 / 5 + 1 - 1 = 0, and 1 January gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
  long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years; subtracting 719468 makes 1970-01-01 day
  // 0.
  return era * 146097 + doe - 719468;
}

// The inverse of days(): the same March-based year and 400-year era, taken apart again.
CivilDate CivilDate::from_days(long z) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. Day 1460 of an era is the 29 February that
  // ends its fourth year: 1460 / 365 would say year 4, while (1460 - 1) / 365 gives 3.
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp is 0 for March and 11 for February. January and February belong to the next civil year,
  // which is why the return adds 1 to the year for them.
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(y + (m <= 2 ? 1 : 0)), m, d};
}

int CivilDate::weekday() const {
  long d = days();
  // Monday is 0. Day 0 gives (0 + 7 + 3) % 7 = 3, and the added 7 keeps the result from going
  // negative for days before 1970.
  return static_cast<int>(((d % 7) + 7 + 3) % 7);  // 1970-01-01 was a Thursday
}

std::string CivilDate::iso() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

int days_in_month(int year, int month) {
  static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month out of range has 0 days, so with_day and end_of_month produce a day 0 for it, which
  // valid() rejects.
  if (month < 1 || month > 12) return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : k_days[month - 1];
}

bool CivilDate::valid() const {
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

namespace {

constexpr std::array<std::string_view, 12> k_months = {"january",   "february", "march",    "april",
                                                       "may",       "june",     "july",     "august",
                                                       "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 12> k_month_names = {"January",   "February", "March",    "April",
                                                            "May",       "June",     "July",     "August",
                                                            "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> k_weekdays = {"monday", "tuesday",  "wednesday", "thursday",
                                                        "friday", "saturday", "sunday"};

// A day past the end of the month is pulled back to its last day: 31 in April becomes 30.
CivilDate with_day(int y, int m, int d) { return {y, m, std::min(d, days_in_month(y, m))}; }

// The year that puts month/day closest to the reference.
CivilDate nearest_year(int month, int day, const CivilDate& ref) {
  CivilDate best{};
  long best_distance = -1;
  // Three years are enough to look across a year boundary: from 2024-12-20, 5 January is 16 days
  // away in 2025 but 350 days away in 2024, so 2025 wins.
  for (int y = ref.year - 1; y <= ref.year + 1; ++y) {
    CivilDate c{y, month, day};
    // 29 February is skipped in years that lack it. If none of the three years has it, the initial
    // value is returned, so resolve() checks valid() once more.
    if (!c.valid()) continue;
    long distance = std::labs(c.days() - ref.days());
    if (best_distance < 0 || distance < best_distance) {
      best = c;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<CivilDate> resolve(int year, int month, int day, const DateContext& ctx) {
  // A year of 0 means that none was written; the reference then has to supply it.
  if (year) {
    CivilDate c{year, month, day};
    return c.valid() ? std::optional(c) : std::nullopt;
  }
  if (!ctx.reference) return std::nullopt;
  auto c = nearest_year(month, day, *ctx.reference);
  return c.valid() ? std::optional(c) : std::nullopt;
}

// The next such weekday after the reference (1 to 7 days on).
CivilDate next_weekday(const CivilDate& ref, int weekday) {
  // The reference day itself is not an answer. From a Thursday, "Monday" gives (0 - 3 + 7) % 7 = 4
  // days, and "Thursday" gives 0, which becomes 7.
  int delta = (weekday - ref.weekday() + 7) % 7;
  return ref.plus_days(delta == 0 ? 7 : delta);
}

CivilDate friday_of_week(const CivilDate& ref) {
  // Friday is weekday 4. A Saturday gives -1 and moves 6 days on to the following Friday, so the
  // result is never before the reference.
  int delta = 4 - ref.weekday();
  return ref.plus_days(delta < 0 ? delta + 7 : delta);
}

// Moves 1 to 7 days on: a Sunday gives 7 - 6 = 1, a Monday gives 7.
CivilDate monday_of_next_week(const CivilDate& ref) { return ref.plus_days(7 - ref.weekday()); }

CivilDate end_of_month(int year, int month) { return {year, month, days_in_month(year, month)}; }

CivilDate add_months(const CivilDate& ref, int n) {
  // Months count from 0 here so that division carries the year. One month before January gives m0
  // = -1, a year step of (-1 - 11) / 12 = -1 and month (-1 + 12) % 12 + 1 = 12.
  int m0 = ref.month - 1 + n;
  int y = ref.year + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
  int m = ((m0 % 12) + 12) % 12 + 1;
  return with_day(y, m, ref.day);
}

CivilDate plus_business_days(CivilDate d, int n) {
  while (n > 0) {
    // The step comes before the count, so the start day is not counted: one business day after a
    // Friday is Monday. Only weekends are left out, not public holidays.
    d = d.plus_days(1);
    if (d.weekday() < 5) --n;
  }
  return d;
}

// "10", "10th", "1st" → the day number, else 0.
int day_number(std::string_view w, bool* ordinal = nullptr) {
  std::size_t i = 0;
  int n = 0;
  while (i < w.size() && text::is_digit(w[i]) && i < 2) n = n * 10 + (w[i++] - '0');
  if (i == 0) return 0;
  auto rest = w.substr(i);
  // At most two digits are read, so a third one lands in the rest and fails here: "100" leaves
  // "0". Only the English ordinal endings may follow the number.
  if (!rest.empty() && rest != "st" && rest != "nd" && rest != "rd" && rest != "th") return 0;
  if (ordinal) *ordinal = !rest.empty();
  return n >= 1 && n <= 31 ? n : 0;
}

int year_number(std::string_view w) {
  if (w.size() != 4 || !text::all_digits(w)) return 0;
  int y = std::atoi(std::string(w).c_str());
  // Other four-digit numbers are not years: in "March 25 1500 units" the date ends at 25.
  return y >= 1990 && y <= 2100 ? y : 0;
}

// Splits "3/12/2024" or "18.03.2024" into numbers; false when a part is not digits.
bool numeric_parts(std::string_view w, char sep, int* parts, int* widths, int* count) {
  *count = 0;
  std::size_t start = 0;
  // Runs one position past the end so that the last part is closed like the others: "3/12/2024"
  // gives 3, 12, 2024 with widths 1, 2, 4.
  for (std::size_t i = 0; i <= w.size(); ++i) {
    if (i < w.size() && w[i] != sep) {
      if (!text::is_digit(w[i])) return false;
      continue;
    }
    if (i == start || *count == 3 || i - start > 4) return false;
    parts[*count] = std::atoi(std::string(w.substr(start, i - start)).c_str());
    widths[*count] = static_cast<int>(i - start);
    ++*count;
    start = i + 1;
  }
  return *count >= 2;
}

// Two digits count from 2000, so "24" is 2024; a width other than 2 or 4 answers 0, meaning no
// year.
int full_year(int y, int width) { return width == 2 ? 2000 + y : (width == 4 ? y : 0); }

constexpr auto k_not_after_fraction = std::to_array<std::string_view>(
    {"cup",    "cups",    "inch", "inches",   "barrel",     "barrels", "bbl",    "mile",
     "miles",  "lb",      "lbs",  "oz",       "hour",       "hours",   "pound",  "pounds",
     "gallon", "gallons", "of",   "teaspoon", "tablespoon", "share",   "shares", "split"});
constexpr auto k_before_version = std::to_array<std::string_view>(
    {"version", "v", "firmware", "release", "build", "sdk", "api", "ios", "android", "software", "update", "patch"});

// Past the end it answers an empty word, so the phrase matching below can look several tokens
// ahead without checking the size. The view points into the token and is valid only as long as the
// token is.
std::string_view at(const std::vector<Token>& t, std::size_t k) {
  return k < t.size() ? std::string_view(t[k].low) : std::string_view();
}

DateHit hit(std::size_t first, std::size_t last, int y, int m, int d, const DateContext& ctx) {
  DateHit h;
  h.first = first;
  h.last = last;
  // Keeps the year as written, 0 if there was none, even when resolve() finds one from the
  // reference.
  h.year = y;
  h.month = m;
  h.day = d;
  h.resolved = resolve(y, m, d, ctx);
  return h;
}

DateHit relative_hit(std::size_t first, std::size_t last, std::optional<CivilDate> date) {
  DateHit h;
  h.first = first;
  h.last = last;
  h.relative = true;
  h.resolved = date;
  // Month and day are copied from the date but its year is not, so display() prints "14 March" for
  // a relative date, while normalised() still has the full date.
  if (date) {
    h.month = date->month;
    h.day = date->day;
  }
  return h;
}

std::optional<DateHit> numeric_date(std::string_view text, const std::vector<Token>& t, std::size_t i,
                                    const DateContext& ctx) {
  const auto& w = t[i].low;
  if (w.empty() || !text::is_digit(w.front())) return std::nullopt;
  int p[3], width[3], n = 0;
  // ISO: 2024-03-12
  if (w.size() == 10 && w[4] == '-' && w[7] == '-' && numeric_parts(w, '-', p, width, &n) && n == 3 && width[0] == 4) {
    CivilDate c{p[0], p[1], p[2]};
    // A token of this shape is settled here: "2024-13-01" is not tried again with another
    // separator.
    if (c.valid() && year_number(w.substr(0, 4))) return hit(i, i, p[0], p[1], p[2], ctx);
    return std::nullopt;
  }
  // After such a word the number is a version: "firmware 18.03.24" gives no date. ISO dates were
  // answered above, so "release 2024-03-12" still gives one.
  if (i > 0 && text::one_of(t[i - 1].low, k_before_version)) return std::nullopt;
  // Dotted, always day first: 18.03.2024, 18.03.24, and 26.03. with its closing period.
  if (w.find('.') != std::string::npos && numeric_parts(w, '.', p, width, &n)) {
    if (n == 3 && width[1] <= 2 && (width[2] == 2 || width[2] == 4)) {
      int y = full_year(p[2], width[2]);
      CivilDate c{y, p[1], p[0]};
      if (c.valid()) return hit(i, i, y, p[1], p[0], ctx);
    }
    // Two dotted numbers may be a decimal, so they need a two-digit month and a period directly
    // after the token: "26.03." passes, "26.3." does not.
    bool closed = t[i].end < text.size() && text[t[i].end] == '.';
    if (n == 2 && width[1] == 2 && closed && p[1] >= 1 && p[1] <= 12 && p[0] >= 1 && p[0] <= 31)
      return hit(i, i, 0, p[1], p[0], ctx);
    return std::nullopt;
  }
  // Slashed, in the mailbox's order unless only one reading is a date.
  if (w.find('/') != std::string::npos && numeric_parts(w, '/', p, width, &n)) {
    if (width[0] > 2 || width[1] > 2) return std::nullopt;
    // "1/2 cup" and "3/4 of" are fractions. The test is for two parts only, since three parts
    // already have the shape of a date.
    if (n == 2 && i + 1 < t.size() && text::one_of(t[i + 1].low, k_not_after_fraction)) return std::nullopt;
    int y = 0;
    if (n == 3) {
      y = full_year(p[2], width[2]);
      if (!y) return std::nullopt;
    }
    auto valid = [&](int m, int d) {
      // Without a year 29 February is allowed, because some year has it; the lengths of the other
      // months come from 2001, as they are the same in each year.
      return m >= 1 && m <= 12 && d >= 1 && d <= (y ? days_in_month(y, m) : (m == 2 ? 29 : days_in_month(2001, m)));
    };
    int m1 = ctx.order == NumericOrder::month_first ? p[0] : p[1];
    int d1 = ctx.order == NumericOrder::month_first ? p[1] : p[0];
    // With month first, "25/3" is tried as month 25, fails, and is then taken as 25 March. "3/12"
    // is valid at once as 12 March, so the swapped reading is not tried.
    if (valid(m1, d1)) return hit(i, i, y, m1, d1, ctx);
    if (valid(d1, m1)) return hit(i, i, y, d1, m1, ctx);
  }
  return std::nullopt;
}

std::optional<DateHit> named_date(std::string_view text, const std::vector<Token>& t, std::size_t i,
                                  const DateContext& ctx) {
  (void)text;
  // day [of] month [year]: "25 March", "25th of March 2024"
  if (int d = day_number(t[i].low)) {
    std::size_t k = i + 1;
    if (at(t, k) == "of") ++k;
    if (k < t.size()) {
      if (int m = month_named(t[k])) {
        int y = year_number(at(t, k + 1));
        // The hit ends at the year only if one was read: "25th of March 2024" covers four tokens,
        // "25th of March" three.
        return hit(i, y ? k + 1 : k, y, m, d, ctx);
      }
    }
  }
  // month day [year]: "March 25", "Mar 25th, 2024"
  if (int m = month_named(t[i]); m && i + 1 < t.size()) {
    if (int d = day_number(t[i + 1].low)) {
      int y = year_number(at(t, i + 2));
      return hit(i, y ? i + 2 : i + 1, y, m, d, ctx);
    }
  }
  return std::nullopt;
}

// "the 14th": the next such day of a month on or after the reference, checked
// against a weekday when one is written.
std::optional<DateHit> ordinal_day(const std::vector<Token>& t, std::size_t the, int weekday, std::size_t first,
                                   const DateContext& ctx) {
  bool ordinal = false;
  int d = day_number(at(t, the + 1), &ordinal);
  // The ending is required: "the 14th" may be a date, "the 14" is not.
  if (!d || !ordinal) return std::nullopt;
  std::size_t k = the + 2;
  if (at(t, k) == "of") ++k;
  if (k < t.size() && month_named(t[k])) return std::nullopt;  // "the 14th of March" is a named date
  std::optional<CivilDate> date;
  if (ctx.reference) {
    const auto& ref = *ctx.reference;
    // This month, the next and the previous one, in the order in which a weekday match is looked
    // for.
    CivilDate candidates[3] = {with_day(ref.year, ref.month, d),
                               with_day(add_months(ref, 1).year, add_months(ref, 1).month, d),
                               with_day(add_months(ref, -1).year, add_months(ref, -1).month, d)};
    for (auto& c : candidates) c.day = std::min(d, days_in_month(c.year, c.month));
    if (weekday >= 0) {
      for (const auto& c : candidates) {
        // Comparing the day drops a candidate that was shortened to fit its month. From
        // 2024-03-20, "Thursday the 14th" gives 14 March 2024, which is a Thursday, although it
        // has passed.
        if (c.day == d && c.weekday() == weekday) {
          date = c;
          break;
        }
      }
    }
    // With no weekday, or none that fits, the day is looked for from the reference on: from 20
    // March, "the 25th" is 25 March and "the 14th" is 14 April.
    if (!date) date = d >= ref.day ? candidates[0] : candidates[1];
  }
  auto h = relative_hit(first, the + 1, date);
  // Keeps the day as written, even with no date; deadline_at uses that to refuse a bare "the 14th"
  // that could not be resolved.
  h.day = d;
  return h;
}

bool part_of_day(std::string_view w) { return w == "morning" || w == "afternoon" || w == "evening" || w == "night"; }

std::optional<DateHit> relative_date(const std::vector<Token>& t, std::size_t i, const DateContext& ctx) {
  const auto& ref = ctx.reference;
  auto w = at(t, i);
  // Applies the date rule only when there is a reference, so a phrase without one is still a hit,
  // with no date.
  auto on = [&](auto f) -> std::optional<CivilDate> {
    if (!ref) return std::nullopt;
    return f(*ref);
  };
  // Takes a following part of the day into the hit, so "tomorrow morning" covers both words; the
  // date does not change.
  auto extend_part = [&](std::size_t k) { return part_of_day(at(t, k + 1)) ? k + 1 : k; };
  if (w == "eod" || w == "cob" || w == "eob") {
    // "EOD Thursday", "EOD tomorrow": the day named after it
    if (weekday_named(at(t, i + 1)) >= 0 || at(t, i + 1) == "tomorrow") {
      if (auto rest = relative_date(t, i + 1, ctx)) {
        // The date comes from the nested call, and moving the start back makes the hit cover the
        // leading word too.
        rest->first = i;
        return rest;
      }
    }
    return relative_hit(i, i, on([](CivilDate r) { return r; }));
  }
  if (w == "today" || w == "tonight") return relative_hit(i, i, on([](CivilDate r) { return r; }));
  if (w == "tomorrow") return relative_hit(i, extend_part(i), on([](CivilDate r) { return r.plus_days(1); }));
  if (w == "eow") return relative_hit(i, i, on(friday_of_week));
  if (w == "eom") return relative_hit(i, i, on([](CivilDate r) { return end_of_month(r.year, r.month); }));
  if (w == "later" && (at(t, i + 1) == "today" || at(t, i + 1) == "tonight"))
    return relative_hit(i, i + 1, on([](CivilDate r) { return r; }));
  if (w == "later" && at(t, i + 1) == "this" && at(t, i + 2) == "week")
    return relative_hit(i, i + 2, on(friday_of_week));
  if (w == "the" && at(t, i + 1) == "day" && at(t, i + 2) == "after" && at(t, i + 3) == "tomorrow")
    return relative_hit(i, i + 3, on([](CivilDate r) { return r.plus_days(2); }));
  // Counts only when a date phrase follows, as in "first thing Monday". Refusing a second "first"
  // keeps a repeated "first thing first thing" from nesting calls.
  if (w == "first" && at(t, i + 1) == "thing" && at(t, i + 2) != "first") {
    if (auto rest = relative_date(t, i + 2, ctx)) {
      rest->first = i;
      return rest;
    }
    return std::nullopt;
  }
  if ((w == "close" || w == "end") && at(t, i + 1) == "of" && (at(t, i + 2) == "business" || at(t, i + 2) == "play"))
    return relative_hit(i, i + 2, on([](CivilDate r) { return r; }));
  if (w == "this" || w == "next" || w == "early" || w == "coming") {
    std::size_t k = i + 1;
    bool next = w == "next", early = w == "early";
    if (early && at(t, k) == "next") {
      next = true;
      ++k;
    }
    auto unit = at(t, k);
    if (unit == "week") {
      // From Wednesday 2024-03-13, "early next week" is Monday 18 March, "next week" is Friday 22
      // March and "this week" is Friday 15 March: a week without "early" means its Friday.
      if (early) return relative_hit(i, k, on(monday_of_next_week));
      return relative_hit(
          i, k, next ? on([](CivilDate r) { return friday_of_week(monday_of_next_week(r)); }) : on(friday_of_week));
    }
    if (early) return std::nullopt;
    if (unit == "month")
      return relative_hit(i, k, on([&](CivilDate r) {
                            // add_months shortens the day where needed, so from 31 January "next
                            // month" stays in February and does not slip into March.
                            auto m = next ? add_months(r, 1) : r;
                            return end_of_month(m.year, m.month);
                          }));
    // "this morning" is the reference's own day; "next morning" is not read as a date.
    if (!next && part_of_day(unit)) return relative_hit(i, k, on([](CivilDate r) { return r; }));
    int wd = weekday_named(unit);
    if (wd >= 0) {
      return relative_hit(i, extend_part(k), on([&](CivilDate r) {
                            // "next" counts from the following calendar week, "this" from the
                            // reference, which may itself be the day. From Wednesday 2024-03-13,
                            // "next Friday" is 22 March and "this Friday" is 15 March.
                            if (next) return monday_of_next_week(r).plus_days(wd);
                            int delta = (wd - r.weekday() + 7) % 7;
                            return r.plus_days(delta);
                          }));
    }
    return std::nullopt;
  }
  // "end of the week", "the end of next month", "end of March"
  std::size_t e = i;
  // e is where "end" stands, so both forms share the code below, while the hit still starts at i.
  if (w == "the" && at(t, i + 1) == "end") e = i + 1;
  if (at(t, e) == "end" && at(t, e + 1) == "of") {
    std::size_t k = e + 2;
    bool next = false;
    if (at(t, k) == "the" || at(t, k) == "this") ++k;
    else if (at(t, k) == "next") {
      next = true;
      ++k;
    }
    auto unit = at(t, k);
    if (unit == "day" || unit == "today") return relative_hit(i, k, on([](CivilDate r) { return r; }));
    if (unit == "week")
      return relative_hit(
          i, k, next ? on([](CivilDate r) { return friday_of_week(monday_of_next_week(r)); }) : on(friday_of_week));
    if (unit == "month")
      return relative_hit(i, k, on([&](CivilDate r) {
                            auto m = next ? add_months(r, 1) : r;
                            return end_of_month(m.year, m.month);
                          }));
    if (unit == "year")
      return relative_hit(i, k, on([&](CivilDate r) { return CivilDate{r.year + (next ? 1 : 0), 12, 31}; }));
    if (k < t.size()) {
      if (int m = month_named(t[k])) {
        int y = year_number(at(t, k + 1));
        std::optional<CivilDate> date;
        if (y) date = end_of_month(y, m);
        else if (ref) {
          // The first of the month exists in each year, so a nearest year is always found; the
          // last day is then taken from that year. In December 2024, "end of January" gives
          // 2025-01-31.
          auto n = nearest_year(m, 1, *ref);
          date = end_of_month(n.year, m);
        }
        auto h = relative_hit(i, y ? k + 1 : k, date);
        // With a written year the date does not depend on the reference, so the hit counts as
        // absolute and first_date may return it.
        h.relative = !y;
        return h;
      }
    }
    return std::nullopt;
  }
  // "mid-March", "mid March"
  if (w.starts_with("mid")) {
    // month_named wants a token, and in "mid-March" the month is only part of one, so a token is
    // built for it. Its capital flag is set so that "mid-May" is not refused as the verb. For a
    // word like "middle" it stays empty and names no month.
    Token month_token;
    std::size_t last = i;
    if (w.size() > 4 && w[3] == '-') {
      month_token.low = std::string(w.substr(4));
      month_token.capital = true;
    } else if (w == "mid" && i + 1 < t.size()) {
      month_token = t[i + 1];
      last = i + 1;
    }
    if (int m = month_named(month_token)) {
      std::optional<CivilDate> date;
      // The 15th stands for the middle, in the year that brings it closest to the reference.
      if (ref) date = nearest_year(m, 15, *ref);
      return relative_hit(i, last, date);
    }
  }
  int wd = weekday_named(w);
  if (wd >= 0) {
    // "Thursday the 14th"
    if (at(t, i + 1) == "the") {
      // If the ordinal does not make a date, the weekday alone is used below.
      if (auto h = ordinal_day(t, i + 1, wd, i, ctx)) return h;
    }
    return relative_hit(i, extend_part(i), on([&](CivilDate r) { return next_weekday(r, wd); }));
  }
  if (w == "the") return ordinal_day(t, i, -1, i, ctx);
  return std::nullopt;
}

}  // namespace

int month_named(const Token& t) {
  std::string_view w = t.low;
  if (!w.empty() && w.back() == '.') w.remove_suffix(1);
  if (w == "may" && !t.capital) return 0;  // the verb
  for (std::size_t m = 0; m < k_months.size(); ++m) {
    if (w == k_months[m]) return static_cast<int>(m) + 1;
    // Short forms have exactly three letters, apart from "sept": "mar" gives 3, "marc" gives 0.
    if ((w.size() == 3 || w == "sept") && w.size() < k_months[m].size() && k_months[m].substr(0, w.size()) == w)
      return static_cast<int>(m) + 1;
  }
  return 0;
}

// Answers 0 for Monday to 6 for Sunday, the numbering of CivilDate::weekday(), and -1 for other
// words. As 0 is a real answer, callers must test for >= 0.
int weekday_named(std::string_view w) {
  for (std::size_t d = 0; d < k_weekdays.size(); ++d) {
    if (w == k_weekdays[d]) return static_cast<int>(d);
  }
  static constexpr std::array<std::string_view, 7> k_short = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  for (std::size_t d = 0; d < k_short.size(); ++d) {
    if (w == k_short[d]) return static_cast<int>(d);
  }
  if (w == "tues") return 1;
  if (w == "thur" || w == "thurs") return 3;
  return -1;
}

// Prefers the resolved date. With neither year nor reference, "March 12" becomes "--03-12", the
// form that same_value compares without the year; with no month either, as for "tomorrow" without
// a reference, the result is empty.
std::string DateHit::normalised() const {
  if (resolved) return resolved->iso();
  char buf[16];
  if (year) std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  else if (month) std::snprintf(buf, sizeof buf, "--%02d-%02d", month, day);
  else return {};
  return buf;
}

std::string DateHit::display() const {
  int m = month, d = day;
  if (!m && resolved) {
    m = resolved->month;
    d = resolved->day;
  }
  if (!m) return {};
  std::string s = std::to_string(d) + " " + std::string(k_month_names[static_cast<std::size_t>(m - 1)]);
  if (year) s += " " + std::to_string(year);
  return s;
}

std::optional<DateHit> date_at(std::string_view text, const std::vector<Token>& t, std::size_t i,
                               const DateContext& ctx) {
  if (i >= t.size()) return std::nullopt;
  // Absolute forms must come before relative_date, which accepts a weekday alone: otherwise
  // "Friday, April 5" would end at "Friday" and mean the next one.
  if (auto h = numeric_date(text, t, i, ctx)) return h;
  if (auto h = named_date(text, t, i, ctx)) return h;
  // A weekday before an absolute date belongs to it: "Friday, April 5", "Monday 3/4".
  if (weekday_named(t[i].low) >= 0 && i + 1 < t.size()) {
    std::size_t k = i + 1;
    if (auto h = numeric_date(text, t, k, ctx)) {
      h->first = i;
      return h;
    }
    if (auto h = named_date(text, t, k, ctx)) {
      h->first = i;
      return h;
    }
  }
  return relative_date(t, i, ctx);
}

std::optional<DateHit> first_date(std::string_view text, const DateContext& ctx) {
  auto t = text::tokenize(text);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (auto h = date_at(text, t, i, ctx)) {
      // Only an absolute date is an answer. A relative phrase is skipped as a whole, so its later
      // words are not read as the start of another date.
      if (!h->relative) return h;
      i = h->last;
    }
  }
  return std::nullopt;
}

std::string TimeHit::normalised() const {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  return buf;
}

std::optional<TimeHit> time_at(std::string_view text, const std::vector<Token>& t, std::size_t i) {
  if (i >= t.size()) return std::nullopt;
  const auto& w = t[i].low;
  TimeHit h;
  h.first = h.last = i;
  if (w == "noon" || w == "midday") {
    h.hour = 12;
    return h;
  }
  if (w == "midnight") return h;
  if (w.empty() || !text::is_digit(w.front())) return std::nullopt;
  // The meridiem after the number: "pm", "p.m.", or glued to it: "3pm".
  auto meridiem = [&](std::string_view s) -> int { return s == "am" ? 1 : s == "pm" ? 2 : 0; };
  std::size_t digits_end = 0;
  while (digits_end < w.size() && (text::is_digit(w[digits_end]) || w[digits_end] == ':')) ++digits_end;
  // Splits "3pm" into "3" and "pm"; for "10:30" the second part is empty.
  auto number = std::string_view(w).substr(0, digits_end);
  auto glued = std::string_view(w).substr(digits_end);
  int mer = meridiem(glued);
  if (!glued.empty() && !mer) {
    // "4-9" before "PM" is a range of hours
    if (glued.size() >= 2 && glued[0] == '-' && text::all_digits(glued.substr(1)) && meridiem(at(t, i + 1))) {
      h.range = true;
      h.last = i + 1;
      // The first hour takes the meridiem of the second: "4-9 PM" gives 4 % 12 + 12 = 16, with
      // range set.
      h.hour = std::atoi(std::string(number).c_str()) % 12 + (meridiem(at(t, i + 1)) == 2 ? 12 : 0);
      return h.hour <= 23 ? std::optional(h) : std::nullopt;
    }
    return std::nullopt;
  }
  std::size_t last = i;
  bool marked = mer != 0;  // "3pm"
  if (!mer) {
    mer = meridiem(at(t, i + 1));
    if (mer) last = i + 1;
    else if ((at(t, i + 1) == "a" || at(t, i + 1) == "p") && at(t, i + 2) == "m") {
      // Here "p.m." has come as the two tokens "p" and "m", so the hit ends two tokens after the
      // number.
      mer = at(t, i + 1) == "a" ? 1 : 2;
      last = i + 2;
    } else if (at(t, i + 1) == "o'clock") {
      last = i + 1;
    }
  }
  int hour = 0, minute = 0;
  auto colon = number.find(':');
  if (colon != std::string_view::npos) {
    auto hh = number.substr(0, colon);
    // Only two digits are taken after the first colon, so the seconds of "18:19:03" are dropped;
    // "10:5" fails on the length.
    auto mm = number.substr(colon + 1, 2);
    if (hh.empty() || hh.size() > 2 || mm.size() != 2) return std::nullopt;
    hour = std::atoi(std::string(hh).c_str());
    minute = std::atoi(std::string(mm).c_str());
  } else {
    if ((last == i && !marked) || number.size() > 2) return std::nullopt;  // a bare number is not a time
    hour = std::atoi(std::string(number).c_str());
  }
  if (mer) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // The remainder handles twelve: 12 am gives 0, 12 pm gives 12 and 3 pm gives 15.
    hour = hour % 12 + (mer == 2 ? 12 : 0);
  }
  if (hour > 23 || minute > 59) return std::nullopt;
  h.hour = hour;
  h.minute = minute;
  h.last = last;
  // A range: "between 8 and 10 AM", "8-10", "from 3 to 4pm"
  auto before = i > 0 ? std::string_view(t[i - 1].low) : std::string_view();
  if (before == "between" || before == "from") h.range = true;
  if (last + 1 < t.size()) {
    // A dash is looked for in the text between the tokens, as a hyphen or as the UTF-8 bytes of an
    // en dash. "and" and "to" are tokens of their own, which is why the next number may stand one
    // or two tokens on.
    auto gap = text.substr(t[last].end, t[last + 1].start - t[last].end);
    bool dash = gap.find('-') != std::string_view::npos || gap.find("\xE2\x80\x93") != std::string_view::npos;
    if ((dash || t[last + 1].low == "and" || t[last + 1].low == "to") &&
        (text::starts_with_digit(at(t, last + 1)) || text::starts_with_digit(at(t, last + 2))))
      h.range = true;
  }
  // The end of a range: "8 and 10 AM", "8-10am", "9:00 to 11:00"
  if (i > 0) {
    // In "between 8 and 10 AM" the 8 alone is refused as a bare number, so the hit is 10:00, and
    // looking back past "and" marks it as part of a range.
    auto gap = text.substr(t[i - 1].end, t[i].start - t[i - 1].end);
    if (gap.find('-') != std::string_view::npos && text::starts_with_digit(t[i - 1].low)) h.range = true;
    if ((t[i - 1].low == "to" || t[i - 1].low == "and") && i > 1 && text::starts_with_digit(t[i - 2].low))
      h.range = true;
  }
  return h;
}

namespace {

constexpr auto k_events = std::to_array<std::string_view>(
    {"meeting",      "call",       "review",  "cut-over", "cutover",    "launch",       "deadline",
     "workshop",     "demo",       "offsite", "holidays", "holiday",    "weekend",      "board",
     "standup",      "stand-up",   "kickoff", "kick-off", "go-live",    "audit",        "release",
     "presentation", "festival",   "event",   "show",     "inspection", "installation", "delivery",
     "shoot",        "conference", "trip",    "visit",    "run",        "test"});

int number_word(std::string_view w) {
  static constexpr std::array<std::string_view, 15> k_words = {"zero", "one",    "two",    "three",    "four",
                                                               "five", "six",    "seven",  "eight",    "nine",
                                                               "ten",  "eleven", "twelve", "thirteen", "fourteen"};
  for (std::size_t n = 0; n < k_words.size(); ++n) {
    if (w == k_words[n]) return static_cast<int>(n);
  }
  // An article counts as one, so "in a week" is 7 days.
  if (w == "a" || w == "an") return 1;
  if (text::all_digits(w) && w.size() <= 3) return std::atoi(std::string(w).c_str());
  return -1;
}

// "within 10 business days", "in two weeks", "within 24 hours".
std::optional<Deadline> duration_at(const std::vector<Token>& t, std::size_t i, const DateContext& ctx) {
  std::size_t k = i + 1;
  // Steps over "the next", so "within the next 10 days" reads its number from the same place as
  // "within 10 days".
  if (at(t, k) == "the" && at(t, k + 1) == "next") k += 2;
  if (at(t, k) == "a" && at(t, k + 1) == "couple" && at(t, k + 2) == "of") {
    k += 2;
  }
  int n = at(t, k) == "couple" ? 2 : number_word(at(t, k));
  if (n < 0) return std::nullopt;
  std::size_t u = k + 1;
  bool business = false;
  // Counts weekdays only: 10 business days from Friday 2024-03-01 end on 15 March, where 10 plain
  // days would end on 11 March.
  if (at(t, u) == "business" || at(t, u) == "working") {
    business = true;
    ++u;
  }
  auto unit = at(t, u);
  int days = 0;
  // Hours are rounded up to whole days: 24 gives 47 / 24 = 1 and 36 gives 59 / 24 = 2. Months
  // leave days at 0, because their length depends on the calendar and add_months works it out
  // below.
  if (unit == "day" || unit == "days") days = n;
  else if (unit == "week" || unit == "weeks") days = 7 * n;
  else if (unit == "hour" || unit == "hours") days = (n + 23) / 24;
  else if (unit != "month" && unit != "months") return std::nullopt;
  // Starts without a date and stays so when the count runs from an event or there is no reference;
  // the phrase itself is still a deadline.
  Deadline d{i, u, std::nullopt};
  // "within a week of the shoot" counts from an event, not from the message
  auto after = at(t, u + 1);
  if (after == "of" || after == "after" || after == "from" || after == "following") return d;
  if (ctx.reference) {
    if (unit == "month" || unit == "months") d.date = add_months(*ctx.reference, n);
    else if (business) d.date = plus_business_days(*ctx.reference, n);
    else d.date = ctx.reference->plus_days(days);
  }
  return d;
}

}  // namespace

// Reads a deadline phrase that starts exactly at token i: a preposition with a date, a time or an
// event, a duration after "within" or "in", or a bare relative phrase. A result without a date
// means that the words set a deadline but no day could be worked out from them.
std::optional<Deadline> deadline_at(std::string_view text, const std::vector<Token>& t, std::size_t i,
                                    const DateContext& ctx) {
  if (i >= t.size()) return std::nullopt;
  auto w = at(t, i);
  auto date_phrase = [&](std::size_t first, std::size_t k) -> std::optional<Deadline> {
    if (auto h = date_at(text, t, k, ctx)) return Deadline{first, h->last, h->resolved};
    return std::nullopt;
  };
  bool prep = w == "by" || w == "before" || w == "until" || w == "till" || w == "til" || w == "on" || w == "ahead";
  // k is the word after the preposition; the longer forms "ahead of" and "no later than" move it
  // on, so the rest need not tell them apart.
  std::size_t k = i + 1;
  if (w == "ahead" && at(t, k) == "of") ++k;
  if (w == "no" && at(t, i + 1) == "later" && at(t, i + 2) == "than") {
    prep = true;
    k = i + 3;
  }
  // "at Thursday's meeting", "before Monday's call": that weekday's next date
  if ((prep || w == "at") && k < t.size() && at(t, k).ends_with("'s")) {
    auto day = at(t, k);
    int wd = weekday_named(day.substr(0, day.size() - 2));
    if (wd >= 0) {
      std::optional<CivilDate> date;
      if (ctx.reference) date = next_weekday(*ctx.reference, wd);
      // The hit ends at the weekday, and the noun after it stays outside. The date is 1 to 7 days
      // on, so "Thursday's" written on a Thursday means the following week.
      return Deadline{i, k, date};
    }
  }
  if (prep) {
    if (k >= t.size()) return std::nullopt;
    // "on 23 and 24 June", "from 23 to 24 June": the first of the days
    if (day_number(at(t, k)) && (at(t, k + 1) == "and" || at(t, k + 1) == "to" || at(t, k + 1) == "&")) {
      if (auto h = date_at(text, t, k + 2, ctx); h && h->day && day_number(at(t, k + 2))) {
        int first_day = day_number(at(t, k));
        std::optional<CivilDate> date;
        if (h->resolved) {
          CivilDate d{h->resolved->year, h->resolved->month, first_day};
          // The first day borrows month and year from the second: "on 23 and 24 June" gives 23
          // June, with the hit ending at "June". In "30 and 1 July" the first day belongs to
          // another month, so no date is built from the pair.
          if (d.valid() && first_day < h->resolved->day) date = d;
        }
        if (date) return Deadline{i, h->last, date};
      }
    }
    if (auto d = date_phrase(i, k)) return d;
    // "by 7:30 AM on 3/26", "by noon tomorrow", "by 5pm"
    if (auto tm = time_at(text, t, k); tm && w != "on") {
      // A time alone does not name its day, so a date after it is looked for: "by 7:30 AM on 3/26"
      // ends at the date, while "by 5pm" is a deadline without one.
      std::size_t after = tm->last + 1;
      if (at(t, after) == "on") ++after;
      if (auto d = date_phrase(i, after)) return d;
      return Deadline{i, tm->last, std::nullopt};
    }
    auto next = at(t, k);
    // "by the 21st of June"
    if (next == "the") {
      // ordinal_day refused "the 21st of June" because a month follows, so the named date is read
      // again from the word after "the".
      if (auto h = date_at(text, t, k + 1, ctx); h && !h->relative) return Deadline{i, h->last, h->resolved};
    }
    // What follows accepts a time of day or an event, and "on" is a deadline only with a date.
    if (w == "on") return std::nullopt;
    if (next == "eod" || next == "cob" || next == "lunchtime" || next == "lunch") return Deadline{i, k, std::nullopt};
    if (next == "the" || next == "our" || next == "your" || next == "their") {
      // Looks at up to three words after the article, so "before our spring launch" finds
      // "launch". Event words that follow are joined: "the board meeting" ends at "meeting".
      for (std::size_t x = k + 1; x < t.size() && x <= k + 3; ++x) {
        if (text::one_of(at(t, x), k_events)) {
          std::size_t last = x;
          while (last + 1 < t.size() && last + 1 <= k + 3 && text::one_of(at(t, last + 1), k_events)) ++last;
          return Deadline{i, last, std::nullopt};
        }
      }
    }
    // Without an article only these two prepositions take an event: "until launch" counts, "by
    // launch" does not.
    if ((w == "before" || w == "until") && text::one_of(next, k_events)) return Deadline{i, k, std::nullopt};
    return std::nullopt;
  }
  if (w == "within" || w == "in") return duration_at(t, i, ctx);
  // Bare phrases: "tomorrow", "next week", "first thing Monday", "Thursday morning".
  if (auto h = relative_date(t, i, ctx)) {
    if (w == "the" && !h->resolved && h->day) return std::nullopt;  // "the 14th" alone is not a deadline
    return Deadline{i, h->last, h->resolved};
  }
  return std::nullopt;
}

std::optional<HeaderDate> parse_header_date(std::string_view value) {
  DateContext ctx;
  auto h = first_date(value, ctx);
  // The context has no reference, so the header must give a full date with its year, as in "Mon, 4
  // Mar 2024 09:00:00 +0100".
  if (!h || !h->year) return std::nullopt;
  HeaderDate out{{h->year, h->month, h->day}, std::nullopt, {}};
  if (!out.date.valid()) return std::nullopt;
  // "+0100", "-0800"
  for (std::size_t i = 0; i + 4 < value.size(); ++i) {
    // The sign must follow a space and have exactly four digits after it, so the dashes inside
    // "2024-03-12" are not taken for an offset. "-0800" gives -(8 * 60 + 0) = -480 minutes.
    if ((value[i] == '+' || value[i] == '-') && text::all_digits(value.substr(i + 1, 4)) &&
        (i + 5 == value.size() || !text::is_digit(value[i + 5])) && i > 0 && value[i - 1] == ' ') {
      int hh = (value[i + 1] - '0') * 10 + (value[i + 2] - '0');
      int mm = (value[i + 3] - '0') * 10 + (value[i + 4] - '0');
      int minutes = hh * 60 + mm;
      // "-0000" is a time in UTC from a writer that knows nothing of the sender's zone.
      if (value[i] == '-' && minutes == 0) break;
      out.utc_offset_minutes = value[i] == '-' ? -minutes : minutes;
      break;
    }
  }
  // "09:00" or "09:00:30": the moment, so messages of one day still come in their order.
  for (std::size_t i = 1; i + 2 < value.size(); ++i) {
    if (value[i] != ':' || !text::is_digit(value[i - 1]) || !text::is_digit(value[i + 1]) ||
        !text::is_digit(value[i + 2]))
      continue;
    // The hour may have one digit or two: "9:00" starts one character before the colon, "09:00"
    // two.
    std::size_t start = i >= 2 && text::is_digit(value[i - 2]) ? i - 2 : i - 1;
    int hh = std::atoi(std::string(value.substr(start, i - start)).c_str());
    int mm = (value[i + 1] - '0') * 10 + (value[i + 2] - '0');
    int ss = 0;
    if (i + 5 < value.size() && value[i + 3] == ':' && text::is_digit(value[i + 4]) && text::is_digit(value[i + 5]))
      ss = (value[i + 4] - '0') * 10 + (value[i + 5] - '0');
    // A second of 60 is let through for leap seconds. An impossible time leaves utc empty, but the
    // date and the offset are still returned.
    if (hh > 23 || mm > 59 || ss > 60) break;
    // Local time minus its offset is UTC, and a missing offset counts as 0. 00:30 +0100 on 4 March
    // becomes 23:30 on 3 March, so the day has to be worked out again.
    long seconds = out.date.days() * 86400L + hh * 3600L + mm * 60L + ss - out.utc_offset_minutes.value_or(0) * 60L;
    // Rounds down, so the rest stays within 0 to 86399 before 1970 too: -1 gives day -1 and rest
    // 86399.
    long day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long rest = seconds - day * 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "T%02ld:%02ld:%02ldZ", rest / 3600, rest / 60 % 60, rest % 60);
    out.utc = CivilDate::from_days(day).iso() + buf;
    break;
  }
  return out;
}

OrderEvidence numeric_order_evidence(std::string_view s) {
  OrderEvidence e;
  // Scans "a/b" and "a/b/c" number groups by hand: no tokens needed.
  std::size_t i = 0;
  while (i < s.size()) {
    // A group starts only at a digit that does not follow a digit, a slash or a period, so the
    // later parts of "3/25/2024" are not counted as groups of their own.
    if (!text::is_digit(s[i]) || (i > 0 && (text::is_digit(s[i - 1]) || s[i - 1] == '/' || s[i - 1] == '.'))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    int parts[3] = {0, 0, 0};
    int widths[3] = {0, 0, 0};
    int n = 0;
    while (j < s.size() && n < 3) {
      std::size_t k = j;
      while (k < s.size() && text::is_digit(s[k]) && k - j < 5) ++k;
      if (k == j) break;
      parts[n] = std::atoi(std::string(s.substr(j, k - j)).c_str());
      widths[n] = static_cast<int>(k - j);
      ++n;
      j = k;
      if (j < s.size() && s[j] == '/' && j + 1 < s.size() && text::is_digit(s[j + 1])) ++j;
      else break;
    }
    // The first two parts must be one or two digits wide, so "2024/03/12" says nothing about the
    // order.
    if ((n == 2 || n == 3) && widths[0] <= 2 && widths[1] <= 2) {
      int a = parts[0], b = parts[1];
      // Only a number above 12 decides: "25/3" votes for day first, "3/25" for month first, and
      // "3/4" can be read both ways and votes for neither.
      if (a > 12 && a <= 31 && b >= 1 && b <= 12) ++e.day_first;
      if (b > 12 && b <= 31 && a >= 1 && a <= 12) ++e.month_first;
    }
    i = std::max(j, i + 1);
  }
  return e;
}

}  // namespace qz
