#pragma once
// What the owner chose for their briefing: the days and time it comes, their working
// hours, the rules that decide what needs them (in priority order), and the day the
// briefing takes as today when the mail has fixed dates.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates.hpp"

namespace qz::briefing {

inline constexpr std::string_view k_broken_commitment = "broken_commitment";
inline constexpr std::string_view k_blocked_project = "blocked_project";
inline constexpr std::string_view k_one_on_one_prep = "one_on_one_prep";
inline constexpr std::string_view k_decision_needed = "decision_needed";
inline constexpr std::string_view k_new_escalation = "new_escalation";

// Every rule, in the default priority order.
const std::vector<std::string_view>& rule_ids();

struct Preferences {
  std::string days = "Weekdays";  // "Weekdays", "Every day" or "Weekends"
  int time = 7 * 60 + 30;         // the briefing's time, minutes since midnight
  int work_start = 8 * 60;
  int work_end = 18 * 60 + 30;
  std::vector<std::string> rules{std::string(k_broken_commitment), std::string(k_blocked_project),
                                 std::string(k_one_on_one_prep)};
  std::optional<CivilDate> as_of;  // today, when the owner fixed it

  bool operator==(const Preferences&) const = default;
  // Whether the days chosen include this one: the briefing comes and work happens on it.
  bool working_day(const CivilDate& day) const;
  std::string rules_text() const;  // "broken_commitment,blocked_project"
};

// The inputs as the action takes them, every one a string.
struct PreferenceInputs {
  std::string days;
  std::string time;
  std::string work_start;
  std::string work_end;
  std::string rules;  // rule ids, comma-separated, in priority order; may be empty
  std::string as_of;  // "" or a day
};

// The preferences, or what is wrong with the inputs: `"time" must be a time written HH:MM`.
std::expected<Preferences, std::string> read_preferences(const PreferenceInputs& in);

}  // namespace qz::briefing
