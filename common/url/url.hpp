// A URL parsed and serialized as the WHATWG URL Standard says
// (https://url.spec.whatwg.org/), so hosts, ports and paths compare the way a
// browser would compare them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/url_record.hpp"

namespace orvex::url {

class Url {
 public:
  // The basic URL parser, without state override. On failure the error is a
  // short reason text such as "port out of range".
  static std::expected<Url, std::string> parse(std::string_view text, const Url* base = nullptr);
  static std::expected<Url, std::string> parse(std::string_view text, const Url& base);

  // The getters of the URL Standard's URL class, with the same texts.
  std::string href() const;
  std::string origin() const;
  std::string protocol() const;
  std::string username() const { return record_.username; }
  std::string password() const { return record_.password; }
  std::string host() const;
  std::string hostname() const { return record_.host.value_or(""); }
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  // Raw parts that callers need beyond the getters.
  const std::string& scheme() const { return record_.scheme; }
  bool has_host() const { return record_.host.has_value(); }
  std::optional<std::uint16_t> explicit_port() const { return record_.port; }
  // The explicit port, else the scheme's default port (none for most schemes).
  std::optional<std::uint16_t> port_or_default() const;
  bool is_special() const;

  const UrlRecord& record() const { return record_; }

 private:
  explicit Url(UrlRecord record) : record_(std::move(record)) {}
  UrlRecord record_;
};

}  // namespace orvex::url
