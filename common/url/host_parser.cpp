#include "url/host_parser.hpp"

#include "url/idna.hpp"
#include "url/ipv4.hpp"
#include "url/ipv6.hpp"
#include "url/percent_encoding.hpp"
#include "url/utf8.hpp"

namespace orvex::url::detail {
namespace {

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Hosts of non-special URLs are kept as written, only C0 controls and
// non-ASCII bytes are percent-encoded.
std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(c)) return std::unexpected("forbidden host code point");
  std::string out;
  append_percent_encoded(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace

std::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(std::move(address.error()));
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return std::unexpected("empty host");

  auto ascii_domain = domain_to_ascii(repair_utf8(percent_decode(input)));
  if (!ascii_domain) return ascii_domain;
  if (ends_in_a_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::unexpected(std::move(address.error()));
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace orvex::url::detail
