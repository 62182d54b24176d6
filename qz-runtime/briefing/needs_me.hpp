#pragma once
// "Needs me today": the items of the rules the owner enabled, ranked by the rules'
// order, each shown once under the highest rule that matched it, and the list as the
// view serves it.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <vector>

#include "briefing_inputs.hpp"
#include "calendar.hpp"

namespace qz::briefing {

// The day the briefing takes as today: the one the owner fixed, else the local date.
CivilDate briefing_today(const Preferences& prefs, const LocalTime& now);

// Within a rule, by due day (undated last), then by when the message was sent.
std::vector<Item> needs_me(const Inputs& in);

// The items as the view lists them.
boost::json::array items_json(const std::vector<Item>& items);

// {"today", "as_of_fixed", "schedule": {"days", "time"}, "next_briefing", "items"}.
boost::json::object needs_me_json(const Preferences& prefs, const CivilDate& today, const LocalTime& now,
                                  const boost::json::array& items);

}  // namespace qz::briefing
