/*
 * Recognizes dot segments, also when their dots are percent-encoded, and Windows drive letters by
 * plain text comparison, and removes the last path segment for "..".
 */
#include "url/path_rules.hpp"

#include "url/ascii.hpp"

namespace orvex::url::detail {

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// A file path that is just a drive letter keeps it, so ".." cannot climb above "C:". The "C|" form
// does not count here and would be removed. An empty path stays empty.
void shorten_path(UrlRecord& url) {
  auto& segments = url.path_segments;
  if (url.scheme == "file" && segments.size() == 1 && is_normalized_windows_drive_letter(segments[0]))
    return;
  if (!segments.empty()) segments.pop_back();
}

}  // namespace orvex::url::detail
