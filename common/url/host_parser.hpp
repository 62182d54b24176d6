// The host parser: IPv6 in brackets, opaque hosts for
// non-special schemes, otherwise a domain (through IDNA) or an IPv4 address.
#pragma once

#include <string>
#include <string_view>

namespace orvex::url::detail {

// Appends the host's serialization to `out`. `input` is the raw text from the
// URL, still percent-encoded, valid UTF-8. Returns a failure reason, or an
// empty view on success (`out` then holds the host at its end).
std::string_view append_host(std::string& out, std::string_view input, bool is_opaque);

}  // namespace orvex::url::detail
