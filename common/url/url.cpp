/*
 * Answers questions about a URL from one parse: the parser fills parts_ with the serialized text
 * and the offsets of its components, and the getters cut substrings out of that text without
 * scanning it again. The exception is the origin of a blob URL, which parses the path as a URL of
 * its own.
 */
#include "url/url.hpp"

#include "result.hpp"
#include "url/basic_parser.hpp"

namespace orvex::url {

Result<Url> Url::parse(std::string_view text, const Url* base) {
  Url url;
  // An empty text means success. On failure the partly filled url is dropped and only the reason
  // leaves this function.
  const std::string_view failure =
      detail::run_basic_parser(text, base != nullptr ? &base->parts_ : nullptr, url.parts_);
  if (!failure.empty()) return std::unexpected(std::string(failure));
  return url;
}

Result<Url> Url::parse(std::string_view text, const Url& base) { return parse(text, &base); }

std::string Url::origin() const {
  using detail::SchemeKind;
  switch (parts_.scheme_kind) {
    case SchemeKind::ftp:
    case SchemeKind::http:
    case SchemeKind::https:
    case SchemeKind::ws:
    // protocol() ends in ":" and host() carries an explicit port, so "//" is all that has to be
    // added.
    case SchemeKind::wss: return protocol() + "//" + host();
    case SchemeKind::file: return "null";
    case SchemeKind::not_special: break;
  }
  if (parts_.scheme() == "blob") {
    // A blob URL's origin is that of the http(s) URL in its path, if any.
    auto inner = parse(parts_.path());
    // Only an http or https inner URL is asked for its origin, so a blob inside a blob gives
    // "null" and the recursion stops after one level.
    if (inner && (inner->parts_.scheme_kind == SchemeKind::http || inner->parts_.scheme_kind == SchemeKind::https))
      return inner->origin();
  }
  return "null";
}

std::string Url::protocol() const { return text(0, parts_.scheme_end + 1); }

std::string Url::username() const { return text(parts_.username_start(), parts_.username_end); }

std::string Url::password() const {
  // With a password the credentials read username ":" password "@".
  if (parts_.host_start <= parts_.username_end + 1) return "";
  return text(parts_.username_end + 1, parts_.host_start - 1);
}

std::string Url::host() const { return parts_.has_host ? text(parts_.host_start, parts_.path_start) : ""; }

std::string Url::hostname() const { return text(parts_.host_start, parts_.host_end); }

std::string Url::port() const { return parts_.port ? text(parts_.host_end + 1, parts_.path_start) : ""; }

std::string Url::pathname() const { return std::string(parts_.path()); }

std::string Url::search() const {
  if (parts_.query_start == detail::UrlComponents::absent) return "";
  const std::size_t end = parts_.query_end();
  // The slice includes the "?", so a length of 1 is an empty query and gives "", the same as no
  // query.
  return end - parts_.query_start > 1 ? text(parts_.query_start, end) : "";
}

std::string Url::hash() const {
  if (parts_.fragment_start == detail::UrlComponents::absent) return "";
  return parts_.href.size() - parts_.fragment_start > 1 ? text(parts_.fragment_start, parts_.href.size()) : "";
}

std::optional<std::string> Url::query() const {
  if (parts_.query_start == detail::UrlComponents::absent) return std::nullopt;
  return text(parts_.query_start + 1, parts_.query_end());
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return parts_.port ? parts_.port : detail::default_port(parts_.scheme_kind);
}

}  // namespace orvex::url
