// The input fix-ups the basic URL parser makes before it starts: leading and
// trailing C0 controls and spaces go, tabs and newlines anywhere go, and
// invalid UTF-8 becomes U+FFFD (the parser works on Unicode scalar values).
#pragma once

#include <string>
#include <string_view>

namespace orvex::url::detail {

// The cleaned input: a view into `input` itself when only trimming was needed
// (the usual case), else a view of the copy made in `storage`.
std::string_view clean_input(std::string_view input, std::string& storage);

}  // namespace orvex::url::detail
