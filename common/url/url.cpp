#include "url/url.hpp"

#include "url/basic_parser.hpp"
#include "url/scheme.hpp"
#include "url/serializer.hpp"

namespace orvex::url {

std::expected<Url, std::string> Url::parse(std::string_view text, const Url* base) {
  auto record = detail::run_basic_parser(text, base != nullptr ? &base->record_ : nullptr);
  if (!record) return std::unexpected(std::move(record.error()));
  return Url(std::move(*record));
}

std::expected<Url, std::string> Url::parse(std::string_view text, const Url& base) {
  return parse(text, &base);
}

std::string Url::href() const { return detail::serialize_url(record_); }

std::string Url::origin() const {
  const std::string& scheme = record_.scheme;
  if (scheme == "blob") {
    // A blob URL's origin is that of the http(s) URL in its path, if any.
    auto inner = parse(detail::serialize_path(record_));
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss")
    return scheme + "://" + host();
  return "null";
}

std::string Url::protocol() const { return record_.scheme + ":"; }

std::string Url::host() const {
  if (!record_.host) return "";
  if (!record_.port) return *record_.host;
  return *record_.host + ":" + std::to_string(*record_.port);
}

std::string Url::port() const { return record_.port ? std::to_string(*record_.port) : ""; }

std::string Url::pathname() const { return detail::serialize_path(record_); }

std::string Url::search() const {
  if (!record_.query || record_.query->empty()) return "";
  return "?" + *record_.query;
}

std::string Url::hash() const {
  if (!record_.fragment || record_.fragment->empty()) return "";
  return "#" + *record_.fragment;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return record_.port ? record_.port : detail::default_port(record_.scheme);
}

bool Url::is_special() const { return detail::is_special_scheme(record_.scheme); }

}  // namespace orvex::url
