#include "url/host_parser.hpp"

#include <array>
#include <cstdint>

#include "text/utf8.hpp"
#include "url/ascii.hpp"
#include "url/idna.hpp"
#include "url/ipv4.hpp"
#include "url/ipv6.hpp"
#include "url/percent_encoding.hpp"

namespace orvex::url::detail {
namespace {

// Bytes that may not appear in a host (forbidden_host) or a domain
// (forbidden_domain), and bytes that send a domain through percent-decoding
// and IDNA (needs_idna: "%" and non-ASCII).
enum : std::uint8_t { forbidden_host = 1, forbidden_domain = 2, needs_idna = 4 };

constexpr std::array<std::uint8_t, 256> host_byte_classes = [] {
  std::array<std::uint8_t, 256> table{};
  for (const char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
    table[static_cast<unsigned char>(c)] = forbidden_host | forbidden_domain;
  for (unsigned b = 0; b <= 0x1F; ++b) table[b] |= forbidden_domain;
  table['%'] |= forbidden_domain | needs_idna;
  table[0x7F] |= forbidden_domain;
  for (unsigned b = 0x80; b < 256; ++b) table[b] |= needs_idna;
  return table;
}();

bool has_byte_of_class(std::string_view text, std::uint8_t byte_class) {
  for (char c : text)
    if (host_byte_classes[static_cast<unsigned char>(c)] & byte_class) return true;
  return false;
}

// Hosts of non-special URLs are kept as written, only C0 controls and
// non-ASCII bytes are percent-encoded.
std::string_view append_opaque_host(std::string& out, std::string_view input) {
  if (has_byte_of_class(input, forbidden_host)) return "forbidden host code point";
  append_percent_encoded(out, input, EncodeSet::c0_control);
  return {};
}

// An ASCII name without "%" decodes to itself and needs no IDNA mapping
// beyond lower-casing: it is checked and written in one pass. Anything else
// goes through percent-decoding and IDNA.
std::string_view append_domain(std::string& out, std::string_view input) {
  const std::size_t start = out.size();
  out.resize(start + input.size());
  char* written = out.data() + start;
  bool has_forbidden = false;
  bool plain = true;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::uint8_t byte_class = host_byte_classes[static_cast<unsigned char>(input[i])];
    if (byte_class & needs_idna) {
      plain = false;
      break;
    }
    has_forbidden |= (byte_class & forbidden_domain) != 0;
    written[i] = to_ascii_lower(input[i]);
  }
  if (plain) return has_forbidden ? "forbidden host code point" : std::string_view();

  out.resize(start);
  auto ascii_domain = domain_to_ascii(text::repair_utf8(percent_decode(input)));
  if (!ascii_domain) return ascii_domain.error();
  out += *ascii_domain;
  return {};
}

}  // namespace

std::string_view append_host(std::string& out, std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return "invalid IPv6 address";
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return "invalid IPv6 address";
    out.push_back('[');
    out += serialize_ipv6(*address);
    out.push_back(']');
    return {};
  }
  if (is_opaque) return append_opaque_host(out, input);
  if (input.empty()) return "empty host";

  const std::size_t start = out.size();
  if (auto failure = append_domain(out, input); !failure.empty()) return failure;
  const std::string_view domain = std::string_view(out).substr(start);
  if (ends_in_a_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) return "invalid IPv4 address";
    out.resize(start);
    append_ipv4(out, *address);
  }
  return {};
}

}  // namespace orvex::url::detail
