/*
 * Walks day by day from a date, at most a week, to the nearest day the preferences include, and
 * falls back to the adjacent day when none is found.
 */
#include "schedule.hpp"

namespace qz::briefing {

namespace {
constexpr int k_week = 7;
}

LocalTime next_briefing(const Preferences& p, const LocalTime& now) {
  // Starts at today, whose slot may still be ahead: for a 07:30 briefing, 07:00 gives today's,
  // while 07:30 itself already gives a later day's.
  for (int n = 0; n <= k_week; ++n) {
    LocalTime slot{now.day.plus_days(n), p.time};
    if (p.working_day(slot.day) && slot > now) return slot;
  }
  return {now.day.plus_days(1), p.time};
}

LocalTime previous_briefing(const Preferences& p, const CivilDate& today) {
  for (int n = 1; n <= k_week; ++n) {
    auto day = today.plus_days(-n);
    if (p.working_day(day)) return {day, p.time};
  }
  return {today.plus_days(-1), p.time};
}

CivilDate next_working_day(const Preferences& p, const CivilDate& day) {
  for (int n = 1; n <= k_week; ++n) {
    if (p.working_day(day.plus_days(n))) return day.plus_days(n);
  }
  return day.plus_days(1);
}

}  // namespace qz::briefing
