// A URL parsed and serialized the way browsers do, so hosts, ports and paths
// compare the way a browser would compare them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "url/url_components.hpp"

namespace orvex::url {

class Url {
 public:
  // The basic URL parser, without state override. On failure the error is a
  // short reason text such as "port out of range".
  static Result<Url> parse(std::string_view text, const Url* base = nullptr);
  static Result<Url> parse(std::string_view text, const Url& base);

  // The getters of a browser's URL object, with the same texts.
  const std::string& href() const { return parts_.href; }
  std::string origin() const;
  std::string protocol() const;
  std::string username() const;
  std::string password() const;
  std::string host() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  // Raw parts that callers need beyond the getters.
  std::string scheme() const { return std::string(parts_.scheme()); }
  bool has_host() const { return parts_.has_host; }
  std::optional<std::uint16_t> explicit_port() const { return parts_.port; }
  // The explicit port, else the scheme's default port (none for most schemes).
  std::optional<std::uint16_t> port_or_default() const;
  bool is_special() const { return detail::is_special(parts_.scheme_kind); }
  // The query without its "?"; none when the URL has no query at all, "" when
  // it has an empty one (search() cannot tell those apart).
  std::optional<std::string> query() const;

 private:
  Url() = default;
  std::string text(std::size_t begin, std::size_t end) const { return std::string(parts_.slice(begin, end)); }

  detail::UrlComponents parts_;
};

}  // namespace orvex::url
