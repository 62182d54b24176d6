// Path rules of the URL Standard: dot segments, Windows drive letters in file
// URLs, and shortening a path for "..".
#pragma once

#include <string_view>

#include "url/url_record.hpp"

namespace orvex::url::detail {

// "." or "%2e", ASCII case-insensitively.
bool is_single_dot_segment(std::string_view segment);
// "..", ".%2e", "%2e." or "%2e%2e", ASCII case-insensitively.
bool is_double_dot_segment(std::string_view segment);

// An ASCII letter followed by ":" or "|".
bool is_windows_drive_letter(std::string_view text);
// An ASCII letter followed by ":".
bool is_normalized_windows_drive_letter(std::string_view text);
// A drive letter followed by the end or by "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::string_view text);

// Removes the last path segment, except a file URL's lone drive letter.
void shorten_path(UrlRecord& url);

}  // namespace orvex::url::detail
