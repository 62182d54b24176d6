/*
 * Turns a search string into millisecond bounds. parse_search cuts the string into terms at spaces
 * and recognises each by its prefix, seconds_of reads the rest as a number or a date, and number
 * checks the digits. The first bad term ends the parse with an error.
 */
#include "gmail_search.hpp"

#include <charconv>
#include <ctime>
#include <string>

namespace orvex::devcloud {
namespace {

// from_chars accepts a minus sign and stops quietly at the first non-digit, so both are checked
// here: "12x" and "-5" give nothing.
std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Unix seconds, or YYYY/MM/DD (also with "-") at midnight UTC.
std::optional<std::int64_t> seconds_of(std::string_view text) {
  if (text.find_first_of("/-") == std::string_view::npos) return number(text);
  const char separator = text.find('/') != std::string_view::npos ? '/' : '-';
  const auto first = text.find(separator), second = text.find(separator, first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto year = number(text.substr(0, first)), month = number(text.substr(first + 1, second - first - 1)),
             day = number(text.substr(second + 1));
  if (!year || !month || !day || *year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > 31)
    return std::nullopt;
  std::tm parts{};
  parts.tm_year = static_cast<int>(*year - 1900);
  parts.tm_mon = static_cast<int>(*month - 1);
  parts.tm_mday = static_cast<int>(*day);
  return static_cast<std::int64_t>(timegm(&parts));
}

}  // namespace

// An empty `q` leaves both bounds unset, and a repeated term overwrites the earlier one.
// "after:1970/01/02" becomes 86400 seconds, so after_ms is 86400000.
Result<DateBounds> parse_search(std::string_view q) {
  DateBounds bounds;
  while (!q.empty()) {
    const auto space = q.find(' ');
    const std::string_view term = q.substr(0, space);
    q = space == std::string_view::npos ? std::string_view() : q.substr(space + 1);
    // Two spaces in a row, or a leading one, give an empty term.
    if (term.empty()) continue;
    const bool after = term.starts_with("after:"), before = term.starts_with("before:");
    if (!after && !before)
      return std::unexpected("This stand-in's q understands after: and before: only, not " + std::string(term));
    // 6 and 7 are the lengths of "after:" and "before:".
    const auto seconds = seconds_of(term.substr(after ? 6 : 7));
    if (!seconds) return std::unexpected("Invalid date in q: " + std::string(term));
    (after ? bounds.after_ms : bounds.before_ms) = *seconds * 1000;
  }
  return bounds;
}

}  // namespace orvex::devcloud
