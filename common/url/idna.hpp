// The URL Standard's "domain to ASCII" with beStrict = false: UTS #46 ToASCII
// (non-transitional, CheckBidi, CheckJoiners, no hyphen, STD3 or DNS length
// checks), then the forbidden domain code point check.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvex::url::detail {

// `domain` is valid UTF-8. The error is a short reason text.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain);

}  // namespace orvex::url::detail
