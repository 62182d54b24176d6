// UTF-8 repair: the URL Standard works on strings of Unicode scalar values, so
// byte input is first decoded as the Encoding Standard's UTF-8 decoder does,
// with each maximal invalid subsequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace orvex::url::detail {

bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid sequence replaced by U+FFFD (EF BF BD).
std::string repair_utf8(std::string_view bytes);

}  // namespace orvex::url::detail
