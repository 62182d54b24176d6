/*
 * Looks up headers and splits the target of a request; path and query return views into target,
 * valid only while it is unchanged.
 */
#include "http/message.hpp"

#include <strings.h>

namespace orvex::http {

std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

std::string_view Request::path() const {
  std::string_view t = target;
  // Without "?" find gives npos and substr keeps everything; "/a?x=1?y" gives "/a" here and
  // "x=1?y" from query.
  return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
  std::string_view t = target;
  const auto question = t.find('?');
  return question == std::string_view::npos ? std::string_view() : t.substr(question + 1);
}

}  // namespace orvex::http
