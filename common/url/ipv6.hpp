// IPv6 hosts of the URL Standard, serialized with the longest run of zero
// pieces compressed to "::".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvex::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// `text` is the part between "[" and "]".
Result<Ipv6Address> parse_ipv6(std::string_view text);
// Without the brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace orvex::url::detail
