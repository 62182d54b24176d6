// The URL Standard's host parser: IPv6 in brackets, opaque hosts for
// non-special schemes, otherwise a domain (through IDNA) or an IPv4 address.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvex::url::detail {

// Returns the host's serialization. `input` is the raw text from the URL,
// still percent-encoded, valid UTF-8.
std::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace orvex::url::detail
