#pragma once
#include <string>
#include <string_view>

namespace orvex::text {

// A name as it appears inside an error or log text: a double-quoted literal with quotes,
// backslashes and control characters escaped (\" \\ \n \r \t, others as \u{XX}), so
// whatever the page sent cannot break the text's shape.
std::string quoted(std::string_view name);

}  // namespace orvex::text
