#pragma once
// When briefings come: the scheduled days at the chosen time, in local time.
#include "calendar.hpp"
#include "preferences.hpp"

namespace qz::briefing {

// The first scheduled briefing after `now`; none in a week means the days chosen are
// empty, which the preferences do not allow, so the answer is always a briefing.
LocalTime next_briefing(const Preferences& p, const LocalTime& now);
// The scheduled briefing before the one on `today` (or before today, when today has none).
LocalTime previous_briefing(const Preferences& p, const CivilDate& today);
// The first working day after `day`.
CivilDate next_working_day(const Preferences& p, const CivilDate& day);

}  // namespace qz::briefing
