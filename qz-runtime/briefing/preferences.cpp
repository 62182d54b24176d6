/*
 * Checks the preferences as written and turns them into the values the rules and the schedule work
 * with. read_preferences stops at the first bad field and returns a message about it. What it does
 * return has known rule ids without repeats, in the order given, and working hours that end after
 * they start.
 */
#include "preferences.hpp"

#include <algorithm>

#include "calendar.hpp"
#include "text.hpp"
#include "text/quote.hpp"

namespace qz::briefing {

const std::vector<std::string_view>& rule_ids() {
  static const std::vector<std::string_view> ids{k_broken_commitment, k_blocked_project, k_one_on_one_prep,
                                                 k_decision_needed, k_new_escalation};
  return ids;
}

bool Preferences::working_day(const CivilDate& day) const {
  // weekday() counts from Monday as 0, so 5 and 6 are Saturday and Sunday.
  const bool weekend = day.weekday() >= 5;
  if (days == "Every day") return true;
  if (days == "Weekends") return weekend;
  return !weekend;
}

std::string Preferences::rules_text() const {
  std::string out;
  for (const auto& r : rules) out += (out.empty() ? "" : ",") + r;
  return out;
}

std::expected<Preferences, std::string> read_preferences(const PreferenceInputs& in) {
  auto refuse = [](std::string why) { return std::unexpected(std::move(why)); };
  Preferences p;
  if (in.days != "Weekdays" && in.days != "Every day" && in.days != "Weekends")
    return refuse("\"days\" must be \"Weekdays\", \"Every day\" or \"Weekends\"");
  p.days = in.days;
  struct Clock {
    const char* name;
    const std::string& text;
    int& into;
  };
  // Each Clock refers to its field in p, so assigning to `into` below fills p directly.
  for (auto [name, text, into] : {Clock{"time", in.time, p.time}, Clock{"work_start", in.work_start, p.work_start},
                                  Clock{"work_end", in.work_end, p.work_end}}) {
    auto minutes = parse_clock(text);
    if (!minutes) return refuse(std::string("\"") + name + "\" must be a time written HH:MM");
    into = *minutes;
  }
  // Compared as minutes of one day, so equal times and hours past midnight are refused: 22:00 to
  // 06:00 is 1320 to 360.
  if (p.work_end <= p.work_start) return refuse("\"work_end\" must be after \"work_start\"");
  // Without this, an empty list would leave any default rules on; it has to mean no rules.
  p.rules.clear();
  std::string_view rest = in.rules;
  // A comma at the very end is accepted because nothing but blanks remains, but "a,,b" gives an
  // empty id between the commas, which is refused as unknown.
  while (!text::trim(rest).empty()) {
    auto comma = rest.find(',');
    auto id = std::string(text::trim(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (std::find(rule_ids().begin(), rule_ids().end(), id) == rule_ids().end())
      return refuse("unknown rule " + orvex::text::quoted(id));
    if (std::find(p.rules.begin(), p.rules.end(), id) != p.rules.end())
      return refuse("rule " + orvex::text::quoted(id) + " is listed twice");
    p.rules.push_back(id);
  }
  // An empty as_of leaves the day unset, and briefing_today then takes the local date.
  if (!in.as_of.empty()) {
    p.as_of = parse_day(in.as_of);
    if (!p.as_of) return refuse("\"as_of\" must be \"\" or a day written YYYY-MM-DD");
  }
  return p;
}

}  // namespace qz::briefing
