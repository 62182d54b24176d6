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

std::optional<url::Url> allowed_url(std::string_view url, std::span<const std::string> patterns,
                                    const std::optional<net::LoopbackOrigin>& cloud_origin) {
  auto parsed = url::Url::parse(url);
  if (!parsed || !parsed->username().empty() || !parsed->password().empty()) return std::nullopt;
  const std::string& serialized = parsed->href();
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, serialized)) return std::move(*parsed);
  }
  // The same origin test as the credentialed fetch's: host text and port, http or https.
  if (cloud_origin && (parsed->scheme() == "http" || parsed->scheme() == "https") &&
      parsed->hostname() == cloud_origin->host && parsed->port_or_default() == cloud_origin->port) {
    return std::move(*parsed);
  }
  return std::nullopt;
}

}  // namespace orvex::facilities
