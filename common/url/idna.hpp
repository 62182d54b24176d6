// Domain to ASCII, not strict: ICU's IDNA ToASCII
// (non-transitional, CheckBidi, CheckJoiners, no hyphen, STD3 or DNS length
// checks), then the forbidden domain code point check.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvex::url::detail {

// `domain` is valid UTF-8. The error is a short, static reason text.
std::expected<std::string, std::string_view> domain_to_ascii(std::string_view domain);

}  // namespace orvex::url::detail
