/*
 * Converts the written days and clock times of the inputs to numbers and back, and local time to
 * UTC minutes. Both parsers check length and separators first, then digits, then range, and give
 * nullopt at the first failure.
 */
#include "calendar.hpp"

#include <cstdio>
#include <ctime>

namespace qz::briefing {

namespace {

bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// Does no checking of its own: the text must have passed digits(). The parsers hand it at most
// four characters, so the int can't overflow.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::optional<CivilDate> parse_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!digits(y) || !digits(m) || !digits(d)) return std::nullopt;
  CivilDate day{number(y), number(m), number(d)};
  if (!day.valid()) return std::nullopt;
  return day;
}

std::optional<int> parse_clock(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  auto h = text.substr(0, 2), m = text.substr(3, 2);
  if (!digits(h) || !digits(m)) return std::nullopt;
  int hours = number(h), minutes = number(m);
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

std::string clock_text(int minutes) {
  char buf[8];
  // The hour wraps at 24: 450 gives "07:30" and 1440 gives "00:00".
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60 % 24, minutes % 60);
  return buf;
}

std::string LocalTime::text() const { return day.iso() + "T" + clock_text(minute); }

LocalTime local_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour * 60 + tm.tm_min};
}

long utc_minutes(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.day.year - 1900;
  tm.tm_mon = t.day.month - 1;
  tm.tm_mday = t.day.day;
  tm.tm_hour = t.minute / 60;
  tm.tm_min = t.minute % 60;
  // -1 lets mktime work out whether daylight saving applies on that day; a fixed 0 would put
  // summer times an hour off in zones that have it.
  tm.tm_isdst = -1;
  std::time_t secs = std::mktime(&tm);
  return static_cast<long>(secs / 60);
}

}  // namespace qz::briefing
