#include "facilities/http/allow_list.hpp"

#include "url/url.hpp"

namespace orvex::facilities {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with backtracking to the last star: linear in practice.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_allowed(std::string_view url, std::span<const std::string> patterns) {
  auto parsed = url::Url::parse(url);
  if (!parsed || !parsed->username().empty() || !parsed->password().empty()) return false;
  const std::string serialized = parsed->href();
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, serialized)) return true;
  }
  return false;
}

}  // namespace orvex::facilities
