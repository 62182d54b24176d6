// The URL record of the URL Standard (https://url.spec.whatwg.org/#concept-url).
// The host is kept in its serialized form: every consumer (serializer, origin,
// the host rules of callers) wants that text, and parsing never needs it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex::url {

struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized; "" is the empty host
  std::optional<std::uint16_t> port;
  // A URL has either an opaque path (a single string) or a list of segments.
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path_segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

}  // namespace orvex::url
