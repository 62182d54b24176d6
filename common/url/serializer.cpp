/*
 * Writes a UrlRecord back as text, adding only the delimiters; the components are copied as
 * stored, with no encoding here.
 */
#include "url/serializer.hpp"

namespace orvex::url::detail {

std::string serialize_path(const UrlRecord& url) {
  if (url.has_opaque_path) return url.opaque_path;
  std::string out;
  // No segments give an empty path, while one empty segment gives "/".
  for (const std::string& segment : url.path_segments) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string serialize_url(const UrlRecord& url) {
  std::string out = url.scheme;
  out.push_back(':');
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) {
        out.push_back(':');
        out += url.password;
      }
      out.push_back('@');
    }
    out += *url.host;
    if (url.port) {
      out.push_back(':');
      out += std::to_string(*url.port);
    }
  } else if (!url.has_opaque_path && url.path_segments.size() > 1 && url.path_segments[0].empty()) {
    // Without "/." a path starting with "//" would read back as an authority.
    out += "/.";
  }
  out += serialize_path(url);
  // Presence decides, not length: an empty query still writes its "?", and an empty fragment its
  // "#".
  if (url.query) {
    out.push_back('?');
    out += *url.query;
  }
  if (url.fragment) {
    out.push_back('#');
    out += *url.fragment;
  }
  return out;
}

}  // namespace orvex::url::detail
