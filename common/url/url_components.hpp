// A parsed URL kept as its serialization plus where each component lies in
// it. Parsing writes every component once, in order, into one buffer, so the
// href getter costs nothing and the other getters are substrings.
//
//   href = scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."]
//          path ["?" query] ["#" fragment]
//
// "/." only appears for a URL without host whose path starts with an empty
// segment (so it does not read back as an authority); pathname() leaves it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/scheme.hpp"

namespace orvex::url::detail {

struct UrlComponents {
  static constexpr std::size_t absent = std::string::npos;

  std::string href;
  std::size_t scheme_end = 0;    // the ":" after the scheme
  std::size_t username_end = 0;  // after the username; its ":" or "@" follows when credentials exist
  std::size_t host_start = 0;    // after the "@" of the credentials, if any
  std::size_t host_end = 0;
  std::size_t path_start = 0;
  std::size_t query_start = absent;     // the "?"
  std::size_t fragment_start = absent;  // the "#"
  std::optional<std::uint16_t> port;
  SchemeKind scheme_kind = SchemeKind::not_special;
  bool has_host = false;
  bool has_opaque_path = false;

  // Where the authority ("//" up to the port) would start; with no host, the
  // end of "scheme:".
  std::size_t authority_start() const { return scheme_end + 1; }
  // End of the authority, or of "scheme:" when there is no host.
  std::size_t authority_end() const { return has_host ? path_start : scheme_end + 1; }
  std::size_t username_start() const { return has_host ? scheme_end + 3 : username_end; }
  std::size_t path_end() const {
    if (query_start != absent) return query_start;
    return fragment_start != absent ? fragment_start : href.size();
  }
  std::size_t query_end() const { return fragment_start != absent ? fragment_start : href.size(); }

  std::string_view slice(std::size_t begin, std::size_t end) const {
    return std::string_view(href).substr(begin, end - begin);
  }
  std::string_view scheme() const { return slice(0, scheme_end); }
  std::string_view path() const { return slice(path_start, path_end()); }
};

}  // namespace orvex::url::detail
