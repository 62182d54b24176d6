// IPv4 hosts: every numeric form a browser accepts
// ("0x7f.1", "2130706433", "0177.0.0.1"), serialized as four decimals.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvex::url::detail {

// Whether the host parser must treat `domain` as an IPv4 address ("ends in a number").
bool ends_in_a_number(std::string_view domain);

Result<std::uint32_t> parse_ipv4(std::string_view text);
void append_ipv4(std::string& out, std::uint32_t address);

}  // namespace orvex::url::detail
