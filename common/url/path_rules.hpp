// Path rules: dot segments and Windows drive letters in
// file URLs. Inline: the parser asks about every path segment.
#pragma once

#include <string_view>

#include "url/ascii.hpp"

namespace orvex::url::detail {

// "." or "%2e", ASCII case-insensitively.
inline bool is_single_dot_segment(std::string_view segment) {
  if (segment.size() == 1) return segment[0] == '.';
  return segment.size() == 3 && equals_ignoring_ascii_case(segment, "%2e");
}

// "..", ".%2e", "%2e." or "%2e%2e", ASCII case-insensitively.
inline bool is_double_dot_segment(std::string_view segment) {
  switch (segment.size()) {
    case 2: return segment == "..";
    case 4: return equals_ignoring_ascii_case(segment, ".%2e") || equals_ignoring_ascii_case(segment, "%2e.");
    case 6: return equals_ignoring_ascii_case(segment, "%2e%2e");
    default: return false;
  }
}

// An ASCII letter followed by ":" or "|".
inline bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// An ASCII letter followed by ":".
inline bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

// A drive letter followed by the end or by "/", "\", "?" or "#".
inline bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

}  // namespace orvex::url::detail
