#pragma once
// Days and clock times as the briefing's inputs write them: "2024-04-01" and "07:30".
#include <optional>
#include <string>
#include <string_view>

#include "dates.hpp"

namespace qz::briefing {

// A real calendar day written YYYY-MM-DD, and nothing else.
std::optional<CivilDate> parse_day(std::string_view text);
// A time of day written HH:MM (24 h): minutes since midnight.
std::optional<int> parse_clock(std::string_view text);
std::string clock_text(int minutes);  // "07:30"

// A moment in local time, to the minute.
struct LocalTime {
  CivilDate day;
  int minute = 0;  // since midnight
  auto operator<=>(const LocalTime&) const = default;
  std::string text() const;  // "2024-04-01T07:30"
};

LocalTime local_now();
// Minutes since 1970-01-01 00:00 UTC of a local time, in this machine's zone.
long utc_minutes(const LocalTime& t);

}  // namespace qz::briefing
